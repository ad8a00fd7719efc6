"""Helpers for the hosting recipes' tests: a client program on a
pseudo-terminal of its own, free loopback ports, and a world folder shared
by a group as the recipes set it up."""

import os
import pty
import select
import shutil
import signal
import socket
import stat
import tempfile
import time

import undermoot

RECIPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "hosting")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Place:
    """A folder an unprivileged server can reach, holding a copy of the
    program, the session wrapper and a world folder owned by `owner`:`group`
    with mode 2770, as the recipes have it."""

    def __init__(self, owner="nobody", group="nogroup"):
        self.folder = tempfile.mkdtemp(prefix="undermoot-host-")
        os.chmod(self.folder, 0o755)
        binary = undermoot.reachable_binary()
        self.program = os.path.join(self.folder, "undermoot")
        shutil.move(binary, self.program)
        shutil.rmtree(os.path.dirname(binary), ignore_errors=True)
        self.session = os.path.join(self.folder, "undermoot-session")
        shutil.copy(os.path.join(RECIPES, "undermoot-session"), self.session)
        os.chmod(self.session, 0o755)
        self.world = os.path.join(self.folder, "world")
        os.mkdir(self.world)
        shutil.chown(self.world, owner, group)
        os.chmod(self.world, 0o2770)
        self.data = os.path.join(self.world, "UMOOTX")

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Client:
    """A program (a telnet or ssh client) on the slave side of a pty, as a
    visitor's terminal runs it; its screen output is collected as bytes."""

    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe(argv[0], argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        self.output = b""
        self.closed = False

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            self.closed = True
        self.output += data

    def wait_for(self, text, count=1, timeout=15):
        """Reads until `text` has been seen `count` times in all."""
        deadline = time.monotonic() + timeout
        while self.output.count(text) < count:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("waited for %r (%d): %r" % (text, count, self.output[-600:]))
            self._read(min(left, 0.2))

    def send(self, data):
        os.write(self.fd, data)

    def wait_closed(self, timeout=15):
        """Reads to the end and gives the client's exit status."""
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self._read(0.2)
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        raise AssertionError("client did not end: %r" % self.output[-600:])

    def kill(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            self.pid = 0
        try:
            os.close(self.fd)
        except OSError:
            pass
