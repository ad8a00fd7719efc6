"""Drives several runs of the built program at once, step by step, in the
same folder, for the tests of visitors who share a world.

Each Visitor is one run on pipes. The program writes everything before it
waits for an answer, and every wait for an answer begins with the prompt
"? ", so the output of one step is everything up to the next "? " that ends
what the run has written. Answers and fixture texts given to these tests
never hold "? " themselves, so that prompt cannot be mistaken for text.

Everything waits with a timeout; a run that does not answer in time fails
the test instead of hanging it.

It also looks for visitors that wait for a lock (waits_for_lock), and
drives another process that holds the world's locks (LockHolder)."""

import os
import select
import struct
import subprocess
import time

import undermoot

PROMPT = b"? "
STEP_TIMEOUT = 10.0


def kill_process(proc):
    """SIGKILL for a child on pipes, if it still runs, and its pipes closed."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=5)
    for stream in (proc.stdin, proc.stdout):
        try:
            stream.close()
        except OSError:
            pass


class VisitorError(AssertionError):
    pass


class Visitor:
    """One run of the program in `folder`, fed one answer at a time; with
    a `wrapper` (a command line), run by it, as strace runs a program. With
    `own_group`, in a process group of its own below the test's, as a shell
    runs a job: the kernel drops a stop signal sent to a group with no
    parent outside it in the session (an orphaned one, as the test's own is
    when it runs in a session of its own, as under setsid or in a
    container), so a test that stops a visitor needs this."""

    def __init__(self, folder, binary=None, timeout=STEP_TIMEOUT, wrapper=(), own_group=False):
        self.timeout = timeout
        self.proc = subprocess.Popen(list(wrapper) + [binary or undermoot.BINARY], cwd=folder,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0,
                                     process_group=0 if own_group else None)
        self._out = self.proc.stdout.fileno()
        self.transcript = bytearray()  # everything the run has written
        self._seen = 0                 # how much of it the steps have handed out
        self.finished = False          # the run has closed its output

    @property
    def pid(self):
        return self.proc.pid

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self._out], [], [], left)
        if not ready:
            return False
        chunk = os.read(self._out, 65536)
        if not chunk:
            self.finished = True
        self.transcript += chunk
        return True

    def until_prompt(self, timeout=None, ending=PROMPT):
        """The output since the last step, up to and including the next
        prompt that the run then waits at: the next one that ends with
        `ending`, when answers were sent ahead for the prompts before it."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.transcript.endswith(ending) or len(self.transcript) <= self._seen:
            if self.finished:
                raise VisitorError("the run ended before a prompt; it wrote:\n%r"
                                   % bytes(self.transcript[self._seen:]))
            if not self._read_some(deadline):
                raise VisitorError("no prompt within %.1f s; the run wrote:\n%r"
                                   % (timeout or self.timeout, bytes(self.transcript[self._seen:])))
        return self._step_output()

    def available(self):
        """What the run has written by now since the last step, without
        waiting for a prompt (for a run that is expected to be stuck)."""
        while self._read_some(time.monotonic() + 0.001) and not self.finished:
            pass
        return self._step_output()

    def _step_output(self):
        step = bytes(self.transcript[self._seen:])
        self._seen = len(self.transcript)
        return step

    def send(self, answer):
        """Types one answer and Enter, without waiting for anything."""
        data = undermoot.answers(answer)
        if PROMPT in data:
            raise ValueError("an answer holding the prompt would confuse the steps")
        self.proc.stdin.write(data)

    def answer(self, answer, timeout=None):
        """Sends one answer; gives what the run writes up to its next prompt."""
        self.send(answer)
        return self.until_prompt(timeout)

    def answers(self, *answers):
        """Sends several answers one step at a time; gives all they brought."""
        return b"".join(self.answer(a) for a in answers)

    def leave(self, last="OUT", timeout=None):
        """Sends the last answer (OUT), reads the run to its end and gives
        what it wrote after that answer; the run must end with status 0."""
        self.send(last)
        self.proc.stdin.close()
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.finished:
            if not self._read_some(deadline):
                raise VisitorError("the run did not end within %.1f s; it wrote:\n%r"
                                   % (timeout or self.timeout, bytes(self.transcript[self._seen:])))
        status = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        if status != 0:
            raise VisitorError("the run ended with status %d" % status)
        return self._step_output()

    def kill(self):
        kill_process(self.proc)


def start(folder, binary=None, introduction="NO"):
    """A new run in `folder`, past the introduction offer and the first view;
    gives the visitor and the output up to its first command prompt."""
    visitor = Visitor(folder, binary)
    try:
        welcome = visitor.until_prompt()
        first_view = visitor.answer(introduction)
    except BaseException:
        visitor.kill()
        raise
    return visitor, welcome + first_view


class Crowd:
    """Several visitors that are all killed at the end, whatever happens."""

    def __init__(self, folder, binary=None):
        self.folder = folder
        self.binary = binary
        self.visitors = []

    def start(self, introduction="NO"):
        visitor, output = start(self.folder, self.binary, introduction)
        self.visitors.append(visitor)
        return visitor, output

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for visitor in self.visitors:
            visitor.kill()


# F_OFD_SETLKW, the fcntl command of a wait for one of the world's locks.
_F_OFD_SETLKW = 38
# struct flock on Linux x86-64: l_type, l_whence, padding, l_start, l_len.
_FLOCK = "hhxxxxqq"


def _lock_wait(pid):
    """The fields of /proc/PID/syscall while process `pid` waits in
    fcntl(F_OFD_SETLKW), else None: the call's number, then its arguments."""
    with open("/proc/%d/syscall" % pid) as f:
        fields = f.read().split()
    if len(fields) < 4 or int(fields[2], 16) != _F_OFD_SETLKW:
        return None
    return fields


def waits_for_lock(pid, path):
    """Whether process `pid` is blocked waiting for a lock on the file
    `path`: in the fcntl call that waits, on a descriptor of that file."""
    try:
        fields = _lock_wait(pid)
        if fields is None:
            return False
        fd = int(fields[1], 16)
        return os.stat("/proc/%d/fd/%d" % (pid, fd)).st_ino == os.stat(path).st_ino
    except (OSError, ValueError):
        return False


def byte_waited_for(pid):
    """The first byte of the range that process `pid` waits to lock, read
    from the struct flock that its fcntl call points at; None when it waits
    for no lock."""
    try:
        fields = _lock_wait(pid)
        if fields is None:
            return None
        with open("/proc/%d/mem" % pid, "rb") as mem:
            mem.seek(int(fields[3], 16))
            lock = mem.read(struct.calcsize(_FLOCK))
        return struct.unpack(_FLOCK, lock)[2]
    except (OSError, ValueError, struct.error):
        return None


def process_state(pid):
    """What process `pid` is doing, for a failure's message: its state
    letter, the kernel function it sleeps in, and its system call."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read()
        with open("/proc/%d/syscall" % pid) as f:
            call = " ".join(f.read().split()[:4])
        return "process %d: state %s, in %s, system call %s" % (pid, state, wchan, call)
    except OSError as error:
        return "process %d: %s" % (pid, error)


def wait_until(condition, timeout=STEP_TIMEOUT, what="the condition", describe=None):
    """Polls `condition` until it holds; `describe` gives the failure's
    details."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            details = "\n" + describe() if describe else ""
            raise VisitorError("%s did not come about within %.1f s%s" % (what, timeout, details))
        time.sleep(0.005)


# The helper process that takes the world's locks the way another run would
# (through the program's own file code, on a descriptor of its own) and
# writes items while it holds them, on command.
LOCK_HOLDER = os.environ.get("UNDERMOOT_LOCK_HOLDER", "")


class LockHolder:
    """Another process on the data file at `path`, holding its lock."""

    def __init__(self, path, timeout=STEP_TIMEOUT):
        self.timeout = timeout
        self.proc = subprocess.Popen([LOCK_HOLDER, path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def _do(self, command):
        self.ask(command)
        self.done(command)

    def ask(self, command):
        """Sends a command without waiting for it to be done."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def done(self, command="the command", timeout=None):
        """Waits until the command sent last is done."""
        if not self.replied(timeout or self.timeout) or self.proc.stdout.readline().strip() != "ok":
            raise VisitorError("the lock holder did not do %r" % command)

    def replied(self, timeout):
        """Whether the command sent last is done within `timeout` seconds."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return bool(ready)

    @property
    def pid(self):
        return self.proc.pid

    def lock(self):
        """The change lock, as a WRITE, BUILD or DIG takes it."""
        self._do("lock")

    def lock_shared(self):
        """The read lock, as a view takes it."""
        self._do("lock-shared")

    def write(self, offset, item):
        self._do("write %d %s" % (offset, item.hex()))

    def unlock(self):
        self._do("unlock")

    def kill(self):
        """SIGKILL, the way a run dies that gets no chance to let go."""
        kill_process(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
