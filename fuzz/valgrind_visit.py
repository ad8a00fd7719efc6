#!/usr/bin/env python3
"""Runs whole visits of the built program under valgrind's memcheck, through
pipes, and fails on any memory error or leak.

    python3 fuzz/valgrind_visit.py build/undermoot

The first visit uses every command and every refusal a piped visit can meet
and ends by OUT; the second ends in the middle of a question (a failure
report); the third on a damaged data file ("Bad record length")."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from undermoot import CAVERN, put, put_cavern  # noqa: E402

VALGRIND = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--quiet"]


def world():
    image = bytearray()
    put_cavern(image, 1, name="ENTRANCE", tunnels=[2, 3], creator="ANNE", wall=["HELLO", "THERE"])
    put_cavern(image, 2, name="CAVE 2", tunnels=[1], creator="BOB")
    put_cavern(image, 3, name="CAVE 3", tunnels=[1], creator="CAROL", wall=["L%d" % i for i in range(1, 8)])
    return bytes(image)


FULL_VISIT = "\r".join([
    "YES", "", "",                                  # the introduction and its two pauses
    "HELLO",                                        # not a command word
    "MOVE", "0", "1.5",                             # refused, then slot 2: CAVE 3
    "WRITE", "X" * 57, "A,B", '"A,B"', "END",       # too long, a comma, a quoted comma; the full wall scrolls
    "BUILD", "NEW", "C" * 21, "ME",                 # a creator too long, then one that fits
    "BUILD",                                        # once per visit
    "DIG", "NOWHERE",                               # not found
    "DIG", "CAVE 3",                                # the same cavern
    "DIG", "CAVE 2",                                # dug
    "DIG",                                          # once per visit
    "MOVE", "3", "WRITE", "P", "END",               # to CAVE 2 by the new tunnel
    "OUT", ""]).encode("latin-1")

VISITS = [
    # (what, data file, answers, words the output must hold)
    ("every command", world(), FULL_VISIT,
     [b"ANOTHER SUCCESSFUL ADDITION", b"ALL CLEAR", b"ONLY ONE 'BUILD' PER VISIT",
      b"ONLY ONE 'DIG' PER VISIT", b"CAN'T FIND THAT NAME", b"SILLY TO CONNECT",
      b"Redo from start", b"I CAN ONLY TAKE UP TO 20 LETTERS", b"SHOW THEM AROUND!"]),
    ("answers ending", world(), b"NO\rBUILD\rNEW", [b"Input past end of file"]),
    ("damaged file", bytes(put(bytearray(world()), CAVERN + 1, b"\x01")), b"NO\rMOVE\r1\r",
     [b"Bad record length"]),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: valgrind_visit.py PATH-TO-UNDERMOOT")
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    for what, image, answers, expected in VISITS:
        with tempfile.TemporaryDirectory(prefix="undermoot-valgrind-") as folder:
            with open(os.path.join(folder, "UMOOTX"), "wb") as f:
                f.write(image)
            run = subprocess.run(VALGRIND + [binary], input=answers, cwd=folder, capture_output=True,
                                 timeout=300)
        missing = [w.decode() for w in expected if w not in run.stdout]
        ok = run.returncode == 0 and not missing
        print("%s: %s (exit status %d)" % ("ok" if ok else "FAILED", what, run.returncode))
        if not ok:
            failed += 1
            if missing:
                print("  missing from the output: %s" % ", ".join(missing))
            sys.stdout.write(run.stderr.decode("latin-1"))
    print("%d passed, %d failed" % (len(VISITS) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
