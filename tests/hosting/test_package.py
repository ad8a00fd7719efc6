"""The Debian package: configured and built from the source by CPack in a
folder of its own, unpacked into a temporary root, and the program run from
there as an installed one is."""

import os
import shutil
import subprocess
import tempfile
import unittest

import undermoot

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
            door = os.path.join(root, "usr", "lib", "undermoot", "web")
            for path in (program, os.path.join(root, "usr", "games", "undermoot-admin"),
                         os.path.join(root, "usr", "share", "man", "man6", "undermoot.6"),
                         os.path.join(door, "door.js"), os.path.join(door, "package-lock.json"),
                         os.path.join(root, "usr", "lib", "systemd", "system", "undermoot-web.service")):
                self.assertTrue(os.path.isfile(path), path)
            # The door's node modules are installed in place by the operator.
            self.assertFalse(os.path.exists(os.path.join(door, "node_modules")))
            with undermoot.World() as world:
                result = subprocess.run([program], input=b"NO\r\nOUT\r\n", cwd=world.folder,
                                        capture_output=True, timeout=20)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(undermoot.lines(
                    "WELCOME TO ... 'THE UNDERMOOT'", "",
                    "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? NO")), result.stdout)
                self.assertTrue(result.stdout.endswith(undermoot.lines(
                    "WHAT WOULD YOU LIKE TO DO NEXT? OUT", "",
                    "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME", "",
                    "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!", "")), result.stdout)
                self.assertEqual(os.path.getsize(world.path), 0)


if __name__ == "__main__":
    unittest.main()
