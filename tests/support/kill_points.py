"""Kills a run at each of its writes in turn, for the tests of what a killed
run leaves behind.

A run is made once whole under strace, which gives the calls that change
the file (pwrite64, fallocate, ftruncate) in the order made, then once per
such call with a SIGKILL at it (strace's inject=CALL:signal=KILL:when=K):
the signal comes on the way into the K-th call of that kind, so the calls
before it are made and that one is not. Each run starts from a fresh
folder that `prepare` makes; the caller compares what each leaves there.

The world's bytes are compared cavern by cavern, each read as the program
reads it: the 1,920 bytes of its slot, zeros past the end of the file."""

import os
import re
import shutil
import subprocess
import tempfile

CAVERN = 1920
CAVERNS = 50
WRITE_CALLS = ("pwrite64", "fallocate", "ftruncate")

_CALL = re.compile(r"^(?:\d+ +)?(\w+)\(")


def have_strace():
    return shutil.which("strace") is not None


def traced_environment(env=None):
    """strace options for the run's environment: a sanitized build's leak
    check, which cannot work under ptrace, is turned off (the sanitizers'
    other checks stay)."""
    options = (os.environ if env is None else env).get("ASAN_OPTIONS")
    return [] if options is None else ["-E", "ASAN_OPTIONS=%s:detect_leaks=0" % options]


def _traced(argv, cwd, keys, strace_options, env, timeout):
    """Runs `argv` under strace in `cwd`; gives the run and strace's log."""
    with tempfile.NamedTemporaryFile("r", prefix="undermoot-kill-", suffix=".strace") as log:
        run = subprocess.run(["strace", "-f", "-qq", "-o", log.name] + traced_environment(env) + strace_options
                             + ["--"] + list(argv),
                             input=keys, cwd=cwd, capture_output=True, timeout=timeout, env=env)
        return run, log.read()


def calls_made(argv, cwd, keys=None, calls=WRITE_CALLS, env=None, timeout=60):
    """Runs `argv` once whole; gives the run and the names of its calls
    among `calls`, in the order made."""
    run, log = _traced(argv, cwd, keys, ["-e", "trace=" + ",".join(calls)], env, timeout)
    names = []
    for line in log.splitlines():
        m = _CALL.match(line)
        if m and m.group(1) in calls:
            names.append(m.group(1))
    return run, names


def points(names):
    """Every (call, K) to kill at: the K-th call of each kind made."""
    seen = {}
    out = []
    for name in names:
        seen[name] = seen.get(name, 0) + 1
        out.append((name, seen[name]))
    return out


def killed_at(argv, cwd, point, keys=None, env=None, timeout=60):
    """Runs `argv` with a SIGKILL at `point`, (call, K); gives the run and
    whether the kill came (the run made that call)."""
    call, nth = point
    run, log = _traced(argv, cwd, keys,
                       ["-e", "trace=" + call, "-e", "inject=%s:signal=KILL:when=%d" % (call, nth)], env, timeout)
    return run, "+++ killed by SIGKILL" in log


class KillRun:
    """One run: `point` is None for the whole run, else (call, K); `calls`,
    for the whole run, the names of the calls it made among those counted."""

    def __init__(self, point, folder, run, calls=None):
        self.point = point
        self.folder = folder
        self.run = run
        self.calls = calls

    def __repr__(self):
        return "the whole run" if self.point is None else "a kill at %s #%d" % self.point


def each_kill(prepare, argv, keys=None, calls=WRITE_CALLS, env=None, timeout=60):
    """Yields a KillRun for the whole run first, then one per call of
    `calls` it made, each in a folder of its own that `prepare()` made and
    gave (removed once the next is asked for). Asserts nothing itself but
    that each kill came; a whole run that makes none of `calls` yields
    itself alone."""
    folder = prepare()
    try:
        run, names = calls_made(argv, folder, keys, calls, env, timeout)
        yield KillRun(None, folder, run, names)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for point in points(names):
        folder = prepare()
        try:
            run, killed = killed_at(argv, folder, point, keys, env, timeout)
            if not killed:
                raise AssertionError("the run was not killed at %s #%d: %r" % (point + (run.stderr,)))
            yield KillRun(point, folder, run)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def caverns(image):
    """The 50 slots of a world's bytes, each padded with zeros past the end."""
    padded = bytes(image[:CAVERN * CAVERNS]).ljust(CAVERN * CAVERNS, b"\0")
    return [padded[i * CAVERN:(i + 1) * CAVERN] for i in range(CAVERNS)]


def torn_caverns(before, after, now):
    """The numbers of the caverns that `now` holds as neither `before` nor
    `after` has them: empty when every cavern is whole."""
    return [n + 1 for n, (b, a, c) in enumerate(zip(caverns(before), caverns(after), caverns(now)))
            if c != b and c != a]


def read(folder, name="UMOOTX"):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()
