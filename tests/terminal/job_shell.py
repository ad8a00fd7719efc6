#!/usr/bin/env python3
"""A job-control shell of one job, for the tests of stops from outside: run
on the pseudo-terminal as its session leader (the terminal its controlling
one), it starts the program named by UNDERMOOT_BINARY in a process group of
its own, gives that group the terminal, and waits for it to end as a login
shell waits for its foreground job, stops included. Its exit status is the
program's (128 + n after a death by signal n)."""

import os
import signal
import sys

program = os.environ["UNDERMOOT_BINARY"]
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(program, [program])
try:
    # Done by both, as shells do, so that the group exists whichever runs
    # first; once the child has called exec, it refuses (EACCES), and by
    # then the child has made the group itself.
    os.setpgid(child, child)
except PermissionError:
    pass
while True:
    _, status = os.waitpid(child, os.WUNTRACED | os.WCONTINUED)
    if os.WIFEXITED(status):
        sys.exit(os.WEXITSTATUS(status))
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
