"""The Debian package: configured and built from the source by CPack in a
build folder of its own, with no install options, as the README has it;
unpacked, and checked file by file; linted; its postinst run against a
scratch root; and the program run from the unpacked tree as an installed
one is."""

import glob
import gzip
import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

import transcripts
import undermoot
from undermoot import parse_cavern, put_cavern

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
        DOC_DIR + "/HOSTING.md": (0o644, ("doc", "HOSTING.md")),
        DOC_DIR + "/changelog.gz": (0o644, ("gzip", "packaging", "changelog")),
        "usr/share/man/man6/undermoot.6.gz": (0o644, ("gzip", "doc", "undermoot.6")),
        "usr/share/man/man8/undermoot-admin.8.gz": (0o644, ("gzip", "doc", "undermoot-admin.8")),
    }
    # Every systemd unit: the doors, the mend before them, the daily backup
    # and its timer.
    for unit in sorted(unit_files()):
        files[UNIT_DIR + "/" + unit] = (0o644, ("hosting", unit))
    return files


def unit_files():
    return [os.path.basename(path) for pattern in ("*.service", "*.socket", "*.timer")
            for path in glob.glob(os.path.join(HOSTING, pattern))]


def run_or_fail(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, timeout=240, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s: %r" % (argv, result.stdout[-2000:] + result.stderr[-2000:]))
    return result


_BUILD = []


def configured_build():
    """One build folder for the module, configured with no install options
    and built, as the README has it; removed at the module's end."""
    if not _BUILD:
        build = tempfile.mkdtemp(prefix="undermoot-package-")
        _BUILD.append(build)
        run_or_fail(["cmake", "-S", SOURCE, "-B", build, "-DBUILD_TESTING=OFF"], cwd=build)
        run_or_fail(["cmake", "--build", build, "-j4"], cwd=build)
    return _BUILD[0]


def tearDownModule():
    for build in _BUILD:
        shutil.rmtree(build, ignore_errors=True)


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "dpkg-deb or cpack is not installed")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = configured_build()
        cls.root = tempfile.mkdtemp(prefix="undermoot-unpacked-")
        cls.control = os.path.join(cls.build, "control")
        run_or_fail(["cpack", "-G", "DEB"], cwd=cls.build)
        debs = [f for f in os.listdir(cls.build) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.build, debs[0])
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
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
            # The world's folder, shared by the group; the backups' folder,
            # the user's.
            for path, mode in (("var/games/undermoot", 0o2770), ("var/backups/undermoot", 0o750)):
                folder = os.stat(os.path.join(scratch, path))
                self.assertTrue(stat.S_ISDIR(folder.st_mode), path)
                self.assertEqual(stat.S_IMODE(folder.st_mode), mode, path)
                self.assertEqual((folder.st_uid, folder.st_gid), (uid, gid), path)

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


def unit_lines(text):
    """A unit's settings as (name, value) pairs in their order, so that a
    setting given twice (ExecStart) is there twice."""
    pairs = []
    for line in text.splitlines():
        match = re.match(r"^(\w+)=(.*)$", line.strip())
        if match:
            pairs.append((match.group(1), match.group(2)))
    return pairs


def setting(text, name):
    return [value for key, value in unit_lines(text) if key == name]


# The files that name other files of the install, each below the prefix.
RECIPES = {"lib/undermoot/undermoot-session": "undermoot-session",
           "share/doc/undermoot/examples/sshd-undermoot.conf": "sshd-undermoot.conf"}


def recipes():
    files = dict(RECIPES)
    for unit in unit_files():
        files["lib/systemd/system/" + unit] = unit
    return files


@unittest.skipUnless(shutil.which("cmake"), "cmake is not installed")
class InstallAnywhere(unittest.TestCase):
    """cmake --install at the default prefix, at --prefix DIR and below
    DESTDIR: the units, the session wrapper and the ssh example name the
    files of the install they belong to, which are there."""

    def install(self, prefix=None, destdir=None):
        argv = ["cmake", "--install", configured_build()] + (["--prefix", prefix] if prefix else [])
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        run_or_fail(argv, env=env)

    def test_each_recipe_names_the_paths_of_its_install(self):
        scratch = tempfile.mkdtemp(prefix="undermoot-install-")
        self.addCleanup(shutil.rmtree, scratch, True)
        # (what, --prefix, DESTDIR, the prefix the files name)
        rows = [("the default prefix, below DESTDIR", None, os.path.join(scratch, "default"), "/usr/local"),
                ("--prefix", os.path.join(scratch, "prefix", "usr"), None, os.path.join(scratch, "prefix", "usr")),
                ("--prefix below DESTDIR", "/opt/undermoot", os.path.join(scratch, "staged"), "/opt/undermoot")]
        for what, prefix, destdir, named in rows:
            with self.subTest(what):
                self.install(prefix, destdir)
                below = destdir or ""
                for path, source in recipes().items():
                    with open(below + named + "/" + path) as f:
                        text = f.read()
                    with open(os.path.join(HOSTING, source)) as f:
                        packaged = f.read()
                    # The package's paths, for those of this install, and
                    # nothing else changed: the world's folder stays.
                    self.assertEqual(text, packaged.replace("/usr/lib/undermoot/", named + "/lib/undermoot/")
                                     .replace("/usr/games/undermoot", named + "/games/undermoot")
                                     .replace("/usr/sbin/undermoot-admin", named + "/sbin/undermoot-admin"), path)
                    ours = re.findall(re.escape(named) + r"/[\w@./-]*\w", text)
                    for mentioned in ours:
                        self.assertTrue(os.path.exists(below + mentioned), "%s names %s" % (path, mentioned))
                    if "ExecStart" in text or "ForceCommand" in text:
                        self.assertTrue(ours, "%s names nothing of the install" % path)
                    if "/var/games/undermoot" in packaged:
                        self.assertIn("/var/games/undermoot", text)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_verifies_the_installed_units(self):
        # At --prefix the units name files that are there, as systemd's
        # verifier wants (it checks that each command can be run).
        root = tempfile.mkdtemp(prefix="undermoot-verify-")
        self.addCleanup(shutil.rmtree, root, True)
        self.install(os.path.join(root, "usr"))
        units = os.path.join(root, "usr", "lib", "systemd", "system")
        result = subprocess.run(["systemd-analyze", "verify", "--man=no"] + sorted(unit_files()), cwd=units,
                                capture_output=True, timeout=120)
        self.assertEqual((result.returncode, result.stdout.decode() + result.stderr.decode()), (0, ""))
        # A unit systemd cannot take is found, so that the check above can fail.
        broken = os.path.join(root, "broken.service")
        with open(os.path.join(units, "undermoot-mend.service")) as f:
            text = f.read()
        with open(broken, "w") as f:
            f.write(text.replace("Type=oneshot", "Type=onceonly"))
        result = subprocess.run(["systemd-analyze", "verify", "--man=no", broken], capture_output=True, timeout=60)
        self.assertIn(b"onceonly", result.stdout + result.stderr)


class UnitLinks(unittest.TestCase):
    def test_the_doors_want_the_mend_and_wait_for_it_and_nothing_is_enabled_by_a_door(self):
        for unit in ("undermoot-telnet@.service", "undermoot-web.service"):
            with open(os.path.join(HOSTING, unit)) as f:
                text = f.read()
            with self.subTest(unit):
                self.assertIn("undermoot-mend.service", " ".join(setting(text, "Wants")))
                self.assertIn("undermoot-mend.service", " ".join(setting(text, "After")))
        # The socket is started before any service at boot: ordering it
        # after one would be a cycle; each visit's service waits instead.
        with open(os.path.join(HOSTING, "undermoot-telnet.socket")) as f:
            self.assertNotIn("undermoot-mend", f.read())

    def test_the_timer_runs_the_backup_daily(self):
        with open(os.path.join(HOSTING, "undermoot-backup.timer")) as f:
            text = f.read()
        self.assertEqual([(k, v) for k, v in unit_lines(text) if k in ("OnCalendar", "RandomizedDelaySec",
                                                                         "Persistent", "WantedBy")],
                         [("OnCalendar", "daily"), ("RandomizedDelaySec", "1h"), ("Persistent", "true"),
                          ("WantedBy", "timers.target")])


@unittest.skipUnless(undermoot.can_drop_privileges(), "needs root, to run the services as their user would")
class ServicesByHand(unittest.TestCase):
    """The backup and mend services' commands run by hand as systemd would:
    in order, each as an unprivileged user (the units' own is made by the
    package), with the unit's umask, a oneshot failing at the first command
    that fails; the world and the backups' folder in places of their own."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="undermoot-services-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        InstallAnywhere.install(self, os.path.join(self.root, "usr"))
        self.world = os.path.join(self.root, "world")
        self.copies = os.path.join(self.root, "copies")
        for folder, mode in ((self.world, 0o2770), (self.copies, 0o750)):
            os.mkdir(folder)
            shutil.chown(folder, "nobody", "nogroup")
            os.chmod(folder, mode)
        self.data = os.path.join(self.world, "UMOOTX")

    def unit(self, name):
        with open(os.path.join(self.root, "usr", "lib", "systemd", "system", name)) as f:
            return f.read()

    def put_world(self, image):
        with open(self.data, "wb") as f:
            f.write(image)
        shutil.chown(self.data, "nobody", "nogroup")
        os.chmod(self.data, 0o660)

    def run_service(self, name):
        """Each ExecStart in turn, as the unit's user would run it, its output
        a stream the unit's journal would be (JOURNAL_STREAM names it).
        Gives the status that fails the service (0 when none did) and the
        lines the journal would get."""
        text = self.unit(name)
        self.assertEqual(setting(text, "Type"), ["oneshot"])
        self.assertEqual(setting(text, "User"), ["undermoot"])
        umask = int(setting(text, "UMask")[0], 8)
        lines = []
        for command in setting(text, "ExecStart"):
            argv = [a.replace("/var/games/undermoot", self.world).replace("/var/backups/undermoot", self.copies)
                    for a in shlex.split(command)]
            read, write = os.pipe()
            status = os.fstat(write)
            env = {"PATH": "/usr/bin:/bin", "JOURNAL_STREAM": "%d:%d" % (status.st_dev, status.st_ino)}
            done = subprocess.Popen(undermoot.UNPRIVILEGED + argv, stdout=write, stderr=write, env=env,
                                    preexec_fn=lambda: os.umask(umask))
            os.close(write)
            with os.fdopen(read, "rb") as f:
                lines += f.read().decode().splitlines()
            if done.wait(timeout=60) != 0:
                return done.returncode, lines
        return 0, lines

    def test_the_backup_keeps_fourteen_copies_then_checks_and_fails_on_a_damaged_world(self):
        text = self.unit("undermoot-backup.service")
        # A world nobody has visited yet is skipped: the condition is the
        # world that every command names.
        self.assertEqual(setting(text, "ConditionPathExists"), ["/var/games/undermoot/UMOOTX"])
        for command in setting(text, "ExecStart"):
            self.assertIn("--file=/var/games/undermoot/UMOOTX", command)
        self.assertIn("/var/backups/undermoot", setting(text, "ReadWritePaths"))
        self.assertEqual(setting(text, "SyslogIdentifier"), ["undermoot-backup"])

        sound = bytes(put_cavern(put_cavern(bytearray(), 1, tunnels=[2]), 2, "HALL", [1], "ANN"))
        self.put_world(sound)
        old = ["UMOOTX-20200101-0000%02d" % k for k in range(20)]
        for name in old:
            with open(os.path.join(self.copies, name), "wb") as f:
                f.write(b"OLD")
        status, lines = self.run_service("undermoot-backup.service")
        self.assertEqual(status, 0, lines)
        made = os.path.join(self.copies, lines[0].rsplit("/", 1)[1])
        self.assertEqual(lines, ["copied %d bytes to %s" % (len(sound), made)] +
                         ["removed " + os.path.join(self.copies, name) for name in reversed(old[:7])] +
                         ["%s: 2 caverns, 2 tunnels, no problems found" % self.data])
        self.assertEqual(sorted(os.listdir(self.copies)), sorted(old[7:] + [os.path.basename(made)]))
        with open(made, "rb") as f:
            self.assertEqual(f.read(), sound)
        self.assertEqual(stat.S_IMODE(os.stat(made).st_mode), 0o660)

        # A damaged world: the copy is made, check fails the service, and
        # its finding alone is marked for priority err.
        damaged = bytearray(sound)
        damaged[2 * 1920 - 128:2 * 1920 - 126] = b"\xff\xff"  # cavern 2, wall line 7
        self.put_world(bytes(damaged))
        status, lines = self.run_service("undermoot-backup.service")
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[0].startswith("copied 3714 bytes to "), lines)
        self.assertEqual(lines[-1], "<3>cavern 2, wall line 7 (item 15): stored length above 126")
        self.assertEqual([line for line in lines if line.startswith("<")], lines[-1:])

    def test_the_mend_finishes_a_tunnel_before_the_doors_open(self):
        text = self.unit("undermoot-mend.service")
        self.assertEqual(setting(text, "ConditionPathExists"), ["/var/games/undermoot/UMOOTX"])
        self.assertEqual(setting(text, "RemainAfterExit"), ["yes"])
        self.assertIn("/var/games/undermoot", setting(text, "ReadWritePaths"))
        # A BUILD stopped between its two writes: cavern 2 built, cavern 1
        # not yet given its tunnel.
        half = bytes(put_cavern(bytearray(), 2, "HALL", [1], "ANN"))
        self.put_world(half)
        status, lines = self.run_service("undermoot-mend.service")
        self.assertEqual((status, lines), (0, ["cavern 1, tunnel 1: to cavern 2 added"]))
        with open(self.data, "rb") as f:
            self.assertEqual(parse_cavern(f.read(), 1).tunnels, [2, 0, 0, 0, 0, 0])
        self.assertEqual(self.run_service("undermoot-mend.service"), (0, []))


if __name__ == "__main__":
    unittest.main()
