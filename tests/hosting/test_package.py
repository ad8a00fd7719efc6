"""The Debian package: configured and built from the source by CPack in a
build folder of its own, with no install options, as the README has it;
unpacked, and checked file by file; linted; its postinst run against a
scratch root; and the program run from the unpacked tree as an installed
one is."""

import glob
import gzip
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import transcripts
import undermoot

SOURCE = os.environ.get("UNDERMOOT_SOURCE_DIR", "")
HOSTING = os.path.join(SOURCE, "hosting")
UNIT_DIR = "usr/lib/systemd/system"
WEB_DIR = "usr/lib/undermoot/web/"
DOC_DIR = "usr/share/doc/undermoot"


def source_bytes(*path):
    with open(os.path.join(SOURCE, *path), "rb") as f:
        return f.read()


def expected_files():
    """Each file the package holds: its path, its mode and where its bytes
    come from (a source file, a compressed source file, or None for a
    built binary)."""
    files = {
        "usr/games/undermoot": (0o755, None),
        "usr/sbin/undermoot-admin": (0o755, None),
        "usr/lib/undermoot/undermoot-session": (0o755, ("hosting", "undermoot-session")),
        "usr/lib/sysusers.d/undermoot.conf": (0o644, ("hosting", "sysusers-undermoot.conf")),
        "usr/lib/tmpfiles.d/undermoot.conf": (0o644, ("hosting", "tmpfiles-undermoot.conf")),
        DOC_DIR + "/examples/sshd-undermoot.conf": (0o644, ("hosting", "sshd-undermoot.conf")),
        DOC_DIR + "/copyright": (0o644, ("packaging", "copyright")),
        DOC_DIR + "/changelog.gz": (0o644, ("gzip", "packaging", "changelog")),
        "usr/share/man/man6/undermoot.6.gz": (0o644, ("gzip", "doc", "undermoot.6")),
        "usr/share/man/man8/undermoot-admin.8.gz": (0o644, ("gzip", "doc", "undermoot-admin.8")),
    }
    # Every door's systemd unit, the web door's too once it is there.
    for unit in sorted(glob.glob(os.path.join(HOSTING, "*.service")) + glob.glob(os.path.join(HOSTING, "*.socket"))):
        files[UNIT_DIR + "/" + os.path.basename(unit)] = (0o644, ("hosting", os.path.basename(unit)))
    return files


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "dpkg-deb or cpack is not installed")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="undermoot-package-")
        cls.root = tempfile.mkdtemp(prefix="undermoot-unpacked-")
        cls.control = os.path.join(cls.build, "control")
        for argv in (["cmake", "-S", SOURCE, "-B", cls.build, "-DBUILD_TESTING=OFF"],
                     ["cmake", "--build", cls.build, "-j4"],
                     ["cpack", "-G", "DEB"]):
            result = subprocess.run(argv, cwd=cls.build, capture_output=True, timeout=240)
            if result.returncode != 0:
                raise AssertionError("%s: %r" % (argv, result.stdout[-2000:] + result.stderr[-2000:]))
        debs = [f for f in os.listdir(cls.build) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.build, debs[0])
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.deb, name], capture_output=True,
                              timeout=30).stdout.decode()

    def test_every_file_in_its_place_and_nothing_else(self):
        expected = expected_files()
        found = {}
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.root)] = stat.S_IMODE(os.lstat(path).st_mode)
        # The web door's own files, once the source has the door, and never
        # its node_modules (installed on the host with npm ci).
        door = sorted(path for path in found if path.startswith(WEB_DIR))
        if os.path.isdir(os.path.join(SOURCE, "web")):
            for name in ("door.js", "index.html", "package.json", "package-lock.json"):
                self.assertIn(WEB_DIR + name, door)
        else:
            self.assertEqual(door, [])
        self.assertEqual([path for path in door if "node_modules" in path], [])
        for path in door:
            with open(os.path.join(self.root, path), "rb") as f:
                self.assertEqual(f.read(), source_bytes("web", path[len(WEB_DIR):]), path)
            self.assertEqual(found[path], 0o644, path)
        self.assertEqual(sorted(set(found) - set(door)), sorted(expected))
        for path, (mode, origin) in expected.items():
            with self.subTest(path=path):
                self.assertEqual(found[path], mode)
                with open(os.path.join(self.root, path), "rb") as f:
                    data = f.read()
                if origin is None:
                    continue
                if origin[0] == "gzip":
                    # gzip -9n: no name or time in the header, the best compression.
                    self.assertEqual(data[:2], b"\x1f\x8b")
                    self.assertEqual(data[4:8], b"\0\0\0\0", "a time stamp in the gzip header")
                    self.assertEqual(data[8], 2, "not compressed with -9")
                    self.assertEqual(gzip.decompress(data), source_bytes(*origin[1:]))
                else:
                    self.assertEqual(data, source_bytes(*origin))
        # The world's folder is made by tmpfiles.d, never shipped: dpkg
        # removes only what it unpacked, so removal and purge leave it.
        self.assertFalse(os.path.exists(os.path.join(self.root, "var")))

    @unittest.skipUnless(shutil.which("readelf"), "readelf (binutils) is not installed")
    def test_binaries_are_stripped(self):
        for binary in ("usr/games/undermoot", "usr/sbin/undermoot-admin"):
            with self.subTest(binary=binary):
                sections = subprocess.run(["readelf", "-S", "-W", os.path.join(self.root, binary)],
                                          capture_output=True, timeout=30).stdout.decode()
                self.assertIn(".text", sections)
                for section in (".symtab", ".debug_info", ".comment"):
                    self.assertNotIn(section, sections)

    def test_control_fields_and_maintainer_scripts(self):
        self.assertEqual(self.field("Package").strip(), "undermoot")
        self.assertEqual(self.field("Section").strip(), "games")
        self.assertEqual(self.field("Recommends").strip(), "inetutils-telnetd, openssh-server")
        self.assertEqual(self.field("Suggests").strip(), "nodejs (>= 20)")
        depends = self.field("Depends")
        self.assertIn("systemd | systemd-standalone-sysusers", depends)
        self.assertIn("systemd | systemd-standalone-tmpfiles", depends)
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "shared, persistent cave world at a text terminal")
        self.assertGreater(len(description), 5, "no extended description")
        self.assertIn("web door", " ".join(line.strip() for line in description))
        # The changelog's latest entry is this version.
        with gzip.open(os.path.join(self.root, DOC_DIR, "changelog.gz")) as f:
            first = f.readline().decode()
        self.assertEqual(first, "undermoot (%s) unstable; urgency=medium\n" % self.field("Version").strip())
        # A postinst, and nothing that runs at removal.
        scripts = sorted(os.listdir(self.control))
        self.assertEqual([s for s in scripts if s in ("preinst", "postinst", "prerm", "postrm")], ["postinst"])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.control, "postinst")).st_mode), 0o755)

    @unittest.skipUnless(shutil.which("systemd-sysusers") and shutil.which("systemd-tmpfiles"),
                         "systemd-sysusers or systemd-tmpfiles is not installed")
    def test_postinst_makes_the_user_group_and_folder(self):
        with tempfile.TemporaryDirectory() as scratch:
            # The scratch root holds the package's configuration and an
            # empty /etc, as a fresh system would.
            shutil.copytree(os.path.join(self.root, "usr"), os.path.join(scratch, "usr"))
            os.mkdir(os.path.join(scratch, "etc"))
            env = dict(os.environ, DPKG_ROOT=scratch)
            for run in range(2):  # a second configure changes nothing
                result = subprocess.run(["sh", os.path.join(self.control, "postinst"), "configure"],
                                        env=env, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(scratch, "etc", "passwd")) as f:
                users = [line.rstrip("\n").split(":") for line in f]
            with open(os.path.join(scratch, "etc", "group")) as f:
                groups = [line.rstrip("\n").split(":") for line in f]
            user = [u for u in users if u[0] == "undermoot"]
            group = [g for g in groups if g[0] == "undermoot"]
            self.assertEqual(len(user), 1, users)
            self.assertEqual(len(group), 1, groups)
            uid, gid = int(user[0][2]), int(group[0][2])
            self.assertEqual(int(user[0][3]), gid)
            self.assertLess(uid, 1000, "not a system user")
            self.assertEqual(user[0][5:], ["/var/games/undermoot", "/usr/sbin/nologin"])
            folder = os.stat(os.path.join(scratch, "var", "games", "undermoot"))
            self.assertTrue(stat.S_ISDIR(folder.st_mode))
            self.assertEqual(stat.S_IMODE(folder.st_mode), 0o2770)
            self.assertEqual((folder.st_uid, folder.st_gid), (uid, gid))

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed (.ci/run installs it)")
    def test_lintian_finds_no_error_or_warning(self):
        result = subprocess.run(["lintian", "--pedantic", "--fail-on", "error,warning", self.deb],
                                capture_output=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        for line in result.stdout.decode().splitlines():
            self.assertRegex(line, r"^[IPX]: ", "a tag above informational")

    def test_installed_program_runs(self):
        program = os.path.join(self.root, "usr", "games", "undermoot")
        version = subprocess.run([program, "--version"], capture_output=True, timeout=20)
        self.assertEqual(version.stdout.decode(), "undermoot %s\n" % self.field("Version").strip())
        with undermoot.World() as world:
            result = subprocess.run([program], input=b"NO\r\nOUT\r\n", cwd=world.folder,
                                    capture_output=True, timeout=20)
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith(transcripts.lines(
                "WELCOME TO ... 'THE UNDERMOOT'", "",
                "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? NO")), result.stdout)
            self.assertTrue(result.stdout.endswith(transcripts.lines(
                "WHAT WOULD YOU LIKE TO DO NEXT? OUT", "",
                "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME", "",
                "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!", "")), result.stdout)
            self.assertEqual(os.path.getsize(world.path), 0)


if __name__ == "__main__":
    unittest.main()
