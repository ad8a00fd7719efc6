"""The Debian package: configured and built from the source by CPack in a
folder of its own, unpacked into a temporary root, and the program run from
there as an installed one is."""

import os
import shutil
import subprocess
import tempfile
import unittest

import undermoot
from transcripts import out, welcome

SOURCE = os.environ.get("UNDERMOOT_SOURCE_DIR", "")


@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is not installed")
class DebianPackage(unittest.TestCase):
    def test_package_installs_and_runs(self):
        with tempfile.TemporaryDirectory() as build, tempfile.TemporaryDirectory() as root:
            def step(*argv):
                result = subprocess.run(argv, cwd=build, capture_output=True, timeout=240)
                self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])

            step("cmake", "-S", SOURCE, "-B", build, "-DBUILD_TESTING=OFF",
                 "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_BINDIR=games")
            step("cmake", "--build", build, "-j4")
            step("cpack", "-G", "DEB")
            debs = [f for f in os.listdir(build) if f.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            deb = os.path.join(build, debs[0])
            info = subprocess.run(["dpkg-deb", "--field", deb, "Package", "Section"],
                                  capture_output=True, timeout=30).stdout.decode()
            self.assertIn("Package: undermoot", info)
            self.assertIn("Section: games", info)
            step("dpkg-deb", "-x", deb, root)

            program = os.path.join(root, "usr", "games", "undermoot")
            for path in (program, os.path.join(root, "usr", "games", "undermoot-admin"),
                         os.path.join(root, "usr", "share", "man", "man6", "undermoot.6")):
                self.assertTrue(os.path.isfile(path), path)
            with undermoot.World() as world:
                result = subprocess.run([program], input=undermoot.answers("NO", "OUT", end="\r\n"),
                                        cwd=world.folder, capture_output=True, timeout=20)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(welcome()), result.stdout)
                self.assertTrue(result.stdout.endswith(out()), result.stdout)
                self.assertEqual(os.path.getsize(world.path), 0)


if __name__ == "__main__":
    unittest.main()
