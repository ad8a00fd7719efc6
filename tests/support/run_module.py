"""Runs one unittest module for CTest, verbosely, as `python3 -m unittest -v`
would, and tells CTest a skip from a pass: a module whose every case was
skipped ends with status 77 and says why.

  python3 -m run_module MODULE [-k PATTERN]... [--leave-out PATTERN]...

-k keeps only the cases whose names hold a pattern, as unittest's -k does;
--leave-out drops those that hold one, so that a case with a tool of its own
can be a test of its own.
"""

import argparse
import sys
import unittest

SKIPPED = 77


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test


def main():
    parser = argparse.ArgumentParser(prog="run_module")
    parser.add_argument("module")
    parser.add_argument("-k", dest="patterns", action="append", default=[])
    parser.add_argument("--leave-out", action="append", default=[])
    args = parser.parse_args()

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = ["*%s*" % pattern for pattern in args.patterns]
    suite = unittest.TestSuite(test for test in cases(loader.loadTestsFromName(args.module))
                               if not any(pattern in test.id() for pattern in args.leave_out))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("no case of %s ran" % args.module)
        return 1
    if len(result.skipped) == result.testsRun:
        reasons = sorted({reason for _, reason in result.skipped})
        print("skipped: every case of %s: %s" % (args.module, "; ".join(reasons)))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
