"""Whole visits of the built program under valgrind's memcheck, through
pipes: any memory error or leak fails. (The sanitized build, which valgrind
cannot run, skips this module.)

The first visit uses every command and every refusal a piped visit can meet
and ends by OUT; the second ends in the middle of a question (a failure
report); the third on a damaged data file ("Bad record length")."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import texts
from transcripts import (BUILD_DONE, DIG_DONE, FAREWELL, INPUT_ENDED, NAME_NOT_FOUND, REDO, failure,
                         lines)
from undermoot import BINARY, CAVERN, answers, put, put_cavern

if not shutil.which("valgrind"):
    print("skipped: valgrind is not installed")
    sys.exit(77)

VALGRIND = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--quiet"]


def world():
    image = bytearray()
    put_cavern(image, 1, name="ENTRANCE", tunnels=[2, 3], creator="ANNE", wall=["HELLO", "THERE"])
    put_cavern(image, 2, name="CAVE 2", tunnels=[1], creator="BOB")
    put_cavern(image, 3, name="CAVE 3", tunnels=[1], creator="CAROL", wall=["L%d" % i for i in range(1, 8)])
    return bytes(image)


FULL_VISIT = answers(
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
    "OUT")

VISITS = [
    # (what, data file, answers, texts the output must hold)
    ("every command", world(), FULL_VISIT,
     [BUILD_DONE, DIG_DONE, lines(texts.ONLY_ONE_BUILD), lines(texts.ONLY_ONE_DIG), NAME_NOT_FOUND,
      lines(texts.DIG_TO_ITSELF), REDO, lines(texts.CREATOR_TOO_LONG), FAREWELL]),
    ("answers ending", world(), answers("NO", "BUILD") + b"NEW", [INPUT_ENDED]),
    ("damaged file", bytes(put(bytearray(world()), CAVERN + 1, b"\x01")), answers("NO", "MOVE", "1"),
     [failure("Bad record length")]),
]


class Memcheck(unittest.TestCase):
    def test_visits_have_no_memory_error_and_no_leak(self):
        for what, image, typed, expected in VISITS:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="undermoot-valgrind-") as folder:
                with open(os.path.join(folder, "UMOOTX"), "wb") as f:
                    f.write(image)
                run = subprocess.run(VALGRIND + [BINARY], input=typed, cwd=folder, capture_output=True,
                                     timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr.decode("latin-1"))
                for text in expected:
                    self.assertIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
