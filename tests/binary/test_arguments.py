"""The program's only arguments, --help and --version, and every other
argument refused: each in an empty folder, which stays empty."""

import os
import subprocess
import tempfile
import unittest

import undermoot

USAGE = b"usage: undermoot [--help | --version]\n"


class Arguments(unittest.TestCase):
    def run_in_empty_folder(self, *args):
        with tempfile.TemporaryDirectory() as folder:
            # Nothing on standard input: an argument must never start a visit.
            result = subprocess.run([undermoot.BINARY, *args], cwd=folder, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=20)
            self.assertEqual(os.listdir(folder), [], "a file was made")
            return result

    def test_help_and_version(self):
        helped = self.run_in_empty_folder("--help")
        self.assertEqual((helped.returncode, helped.stderr), (0, b""))
        self.assertTrue(helped.stdout.startswith(USAGE), helped.stdout)
        self.assertIn(b"UMOOTX", helped.stdout)
        version = self.run_in_empty_folder("--version")
        self.assertEqual((version.returncode, version.stderr), (0, b""))
        self.assertRegex(version.stdout.decode(), r"\Aundermoot \d+\.\d+\.\d+\n\Z")

    def test_any_other_argument_is_a_usage_error(self):
        rows = [
            ["-h"], ["--HELP"], ["--help=1"], ["UMOOTX"], [""], ["-"], ["--"],
            ["--help", "--version"],  # each alone only
            ["--version", "x"],
        ]
        for args in rows:
            with self.subTest(args=args):
                result = self.run_in_empty_folder(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"undermoot: "), result.stderr)
                self.assertTrue(result.stderr.endswith(USAGE), result.stderr)


if __name__ == "__main__":
    unittest.main()
