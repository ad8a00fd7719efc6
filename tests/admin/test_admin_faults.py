"""undermoot-admin's changes killed at each of their writes, a restore among
visitors who write, full disks and file-size limits, and a Ctrl-C that comes
while the tool holds the world."""

import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import kill_points
import visitors
from test_admin import ADMIN, admin, item_offset, sound_world, tunnels_world, with_tunnels
from undermoot import BINARY, CAVERN, RECORD, World, answers, default_signals, parse_cavern, parse_world, put, put_cavern, text_item

if not kill_points.have_strace():
    print("skipped: strace is not installed")
    sys.exit(77)


def rubble_world():
    """Four linked caverns over rubble (every byte behind an item is 0xEE,
    as old longer texts leave them), each with wall lines, a one-way tunnel
    from cavern 1 to cavern 3 and one from cavern 2 to cavern 4."""
    image = bytearray(b"\xee" * (4 * CAVERN))
    put_cavern(image, 1, "HUB", [2, 3, 4, 3], "ANN", ["H1", "H2", "H3"])
    put_cavern(image, 2, "ANNEX", [1, 4], "BOB", ["A1", "A2"])
    put_cavern(image, 3, "CELLAR", [1], "CY", ["C1", "C2", "C3", "C4"])
    put_cavern(image, 4, "TOP", [1], "DEE", ["T1"])
    return bytes(image)


def source_world():
    """A copy to restore: seven caverns in a row."""
    return bytes(tunnels_world([[2], [1, 3], [2, 4], [3, 5], [4, 6], [5, 7], [6]]))


def folder_with(image, extra=()):
    def prepare():
        folder = tempfile.mkdtemp(prefix="undermoot-admin-kill-")
        with open(os.path.join(folder, "UMOOTX"), "wb") as f:
            f.write(image)
        for name, data in extra:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder
    return prepare


# Each command that writes, on rubble_world, and the caverns it writes (one
# pwrite each; restore writes its saved copy and then the world in one).
COMMANDS = [
    ("erase", ["erase", "3", "2"], 1),
    ("erase name", ["erase", "2", "name"], 1),
    ("scrub", ["scrub"], 4),
    ("cut", ["cut", "--force", "1", "1"], 2),  # which leaves cavern 2 out of reach
    ("vacate", ["vacate", "4"], 3),
    ("mend", ["mend"], 2),
    ("restore", ["restore", "SOURCE"], 2),
    ("name", ["name", "2", "A NEW NAME"], 1),
    ("write", ["write", "3", "A NEW LINE"], 1),
    ("restore --cavern", ["restore", "--cavern", "2", "SOURCE"], 1),
]


class KilledCommands(unittest.TestCase):
    def test_a_kill_at_every_write_leaves_every_cavern_before_or_after(self):
        before = rubble_world()
        for what, args, writes in COMMANDS:
            extra = [("SOURCE", source_world())] if what.startswith("restore") else []
            after = None
            kills = 0
            for attempt in kill_points.each_kill(folder_with(before, extra), [ADMIN] + args):
                with self.subTest(what, at=repr(attempt)):
                    now = kill_points.read(attempt.folder)
                    if attempt.point is None:
                        self.assertEqual(attempt.run.returncode, 0, attempt.run.stderr)
                        after = now
                        self.assertNotEqual(after, before)
                        self.assertEqual(attempt.calls.count("pwrite64"), writes, attempt.calls)
                        # Room made before the world is written (restore's
                        # first write is its saved copy).
                        last = len(attempt.calls) - 1 - attempt.calls[::-1].index("pwrite64")
                        self.assertIn("fallocate", attempt.calls[:last])
                        continue
                    kills += 1
                    self.assertEqual(kill_points.torn_caverns(before, after, now), [])
                    if what == "restore":
                        # Run again, it puts the copy in place all the same.
                        again = admin(*args, cwd=attempt.folder)
                        self.assertEqual(again.returncode, 0, again.stderr)
                        self.assertEqual(kill_points.read(attempt.folder), source_world())
            with self.subTest(what):
                self.assertGreaterEqual(kills, writes)

    def test_mend_after_a_change_killed_at_each_write(self):
        # BUILD and DIG from cavern 1, killed at each of their writes: mend
        # leaves no pair and no tunnel to a vacant cavern, and the world is
        # the one before the change or the one after it.
        before = bytes(tunnels_world([[2, 3], [1], [1]]))
        changes = [("BUILD", answers("NO", "BUILD", "DEN", "CAL", "OUT")),
                   ("DIG", answers("NO", "MOVE", "1", "DIG", "C3", "OUT"))]
        for what, keys in changes:
            after = None
            for attempt in kill_points.each_kill(folder_with(before), [BINARY], keys):
                with self.subTest(what, at=repr(attempt)):
                    if attempt.point is None:
                        after = kill_points.read(attempt.folder)
                        continue
                    mended = admin("mend", cwd=attempt.folder)
                    self.assertEqual((mended.returncode, mended.stderr), (0, b""))
                    checked = admin("check", cwd=attempt.folder)
                    self.assertEqual(checked.returncode, 0, checked.stdout)
                    self.assertIn(kill_points.read(attempt.folder), (before, after))


def walk_to(cavern):
    """The MOVE answers from cavern 1 to `cavern` in tree_world."""
    if cavern <= 7:
        return ["MOVE", str(cavern - 1)]
    parent = 2 + (cavern - 8) // 5
    return ["MOVE", str(parent - 1), "MOVE", str((cavern - 8) % 5 + 2)]


def tree_world():
    """Cavern 1 leads to caverns 2 to 7; 2, 3 and 4 lead on to five more
    each (8 to 21, the last only four): a cavern of its own for each of 20
    visitors, every wall empty."""
    exits = {1: [2, 3, 4, 5, 6, 7]}
    for parent, children in ((2, range(8, 13)), (3, range(13, 18)), (4, range(18, 22))):
        exits[parent] = [1] + list(children)
        for child in children:
            exits[child] = [parent]
    for number in (5, 6, 7):
        exits[number] = [1]
    return bytes(tunnels_world([exits[n] for n in range(1, 22)]))


class RestoreAmongWriters(unittest.TestCase):
    VISITORS = 20
    ROUNDS = 20
    LINES = 3  # by each visitor in each round: six at most between two restores

    def test_every_stored_line_is_in_the_world_or_in_the_saved_copy(self):
        # Each round every visitor writes its lines, one WRITE each, while the
        # world is restored from its first state; a line whose visitor got
        # the command prompt back is in the live world or in the copy that
        # restore saved.
        source = tree_world()
        with World(source) as world, tempfile.TemporaryDirectory() as dest, visitors.Crowd(world.folder) as crowd:
            copy = os.path.join(dest, "first")
            with open(copy, "wb") as f:
                f.write(source)
            team = []
            for k in range(self.VISITORS):
                visitor, _ = crowd.start()
                visitor.answers(*walk_to(k + 2))
                team.append(visitor)
            for round_ in range(self.ROUNDS):
                stored = []
                begun = threading.Barrier(self.VISITORS + 1)

                def write(k, visitor):
                    begun.wait()
                    for n in range(self.LINES):
                        line = "R%d V%d N%d" % (round_, k, n)
                        visitor.answers("WRITE", line, "END")
                        stored.append((k + 2, line))

                threads = [threading.Thread(target=write, args=(k, v)) for k, v in enumerate(team)]
                for t in threads:
                    t.start()
                begun.wait()
                visitors.wait_until(lambda: len(stored) >= self.VISITORS // 2, what="the first lines")
                restored = admin("restore", copy, cwd=world.folder)
                for t in threads:
                    t.join(timeout=60)
                self.assertEqual(restored.returncode, 0, restored.stderr)
                saved = re.match(rb"saved the world as it was to (.*)\n", restored.stdout).group(1).decode()
                with open(os.path.join(world.folder, saved), "rb") as f:
                    kept = [parse_world(f.read()), parse_world(world.read())]
                for cavern, line in stored:
                    with self.subTest(round=round_, line=line):
                        self.assertTrue(any(line in caverns[cavern].wall for caverns in kept))
                os.remove(os.path.join(world.folder, saved))
            for visitor in team:
                visitor.leave()


def temporary_files(folder):
    return [name for name in os.listdir(folder) if name.startswith(".") or ".part" in name]


class SizeLimits(unittest.TestCase):
    def limited(self, kib, args, cwd):
        return subprocess.run(["bash", "-c", 'ulimit -f %d && exec "$0" "$@"' % kib, ADMIN] + args, cwd=cwd,
                              capture_output=True, timeout=20)

    def test_restore_past_the_limit_is_disk_full_and_the_world_stays(self):
        # 12 KiB: room for the saved copy of the 5,634-byte world, not for
        # the copy's 13,440.
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "big")
            with open(source, "wb") as f:
                f.write(source_world())
            done = self.limited(12, ["restore", source], world.folder)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertEqual(done.stdout, b"")
            lines = done.stderr.decode().splitlines()
            self.assertEqual(lines[0], "undermoot-admin: UMOOTX: Disk full")
            self.assertRegex(lines[1], r"^undermoot-admin: nothing restored; the world as it was is also saved in "
                                       r"\./UMOOTX-\d{8}-\d{6}$")
            self.assertEqual(world.read(), bytes(sound_world()))
            self.assertEqual(temporary_files(world.folder), [])

    def test_backup_past_the_limit_is_disk_full_and_leaves_nothing(self):
        with World(source_world()) as world, tempfile.TemporaryDirectory() as dest:
            done = self.limited(8, ["backup", dest], world.folder)
            self.assertEqual(done.returncode, 2)
            self.assertRegex(done.stderr.decode(), r"\Aundermoot-admin: .*/UMOOTX-\d{8}-\d{6}: Disk full\n\Z")
            self.assertEqual(os.listdir(dest), [])
            self.assertEqual(world.read(), source_world())


class FailedFlush(unittest.TestCase):
    def test_a_restore_whose_flush_fails_names_the_saved_copy(self):
        # The world's fdatasync fails (the saved copy's fsync does not): the
        # restore is not on the disk, and the operator is told where the
        # world as it was is.
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "copy")
            with open(source, "wb") as f:
                f.write(source_world())
            done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null"] + kill_points.traced_environment()
                                  + ["-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO",
                                     "--", ADMIN, "restore", source],
                                  cwd=world.folder, capture_output=True, timeout=20)
            self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
            lines = done.stderr.decode().splitlines()
            self.assertEqual(len(lines), 2, lines)
            self.assertEqual(lines[0], "undermoot-admin: UMOOTX: Device fault")
            saved = re.fullmatch(r"undermoot-admin: the world may be damaged; (\./UMOOTX-\d{8}-\d{6}) is the world "
                                 r"as it was", lines[1])
            self.assertIsNotNone(saved, lines)
            with open(os.path.join(world.folder, saved.group(1)), "rb") as f:
                self.assertEqual(f.read(), bytes(sound_world()))


class ReplacedWorld(unittest.TestCase):
    def test_a_world_replaced_while_the_restore_waits_is_not_touched(self):
        # The restore waits for the lock behind another run; meanwhile the
        # world's name is given to another file. The restore goes into the
        # file it has open, and says that the world now there is untouched.
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest, \
                visitors.LockHolder(world.path) as holder:
            source = os.path.join(dest, "copy")
            with open(source, "wb") as f:
                f.write(source_world())
            holder.lock_shared()
            restore = subprocess.Popen([ADMIN, "restore", source], cwd=world.folder, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            self.addCleanup(visitors.kill_process, restore)
            visitors.wait_until(lambda: visitors.waits_for_lock(restore.pid, world.path),
                                what="the restore waiting for the lock")
            os.rename(world.path, world.path + ".old")
            replacement = bytes(tunnels_world([[2], [1]]))
            with open(world.path, "wb") as f:
                f.write(replacement)
            holder.unlock()
            out, err = restore.communicate(timeout=20)
            self.assertEqual(restore.returncode, 2, err)
            lines = err.decode().splitlines()
            self.assertEqual(lines[0], "undermoot-admin: UMOOTX: Path not found")
            self.assertRegex(lines[1], r"^undermoot-admin: nothing restored into the world now at UMOOTX, which was "
                                       r"put in place of the file restored into; \./UMOOTX-\d{8}-\d{6} is the world "
                                       r"as it was$")
            self.assertEqual(world.read(), replacement)
            with open(world.path + ".old", "rb") as f:
                self.assertEqual(f.read(), source_world())


class TinyFileSystem(unittest.TestCase):
    """A 40 KiB tmpfs, filled but for a few pages."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.mount_point = tempfile.mkdtemp(prefix="undermoot-tmpfs-")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40k,mode=0777", "tmpfs", self.mount_point],
                                 capture_output=True, timeout=10)
        if mounted.returncode != 0:
            os.rmdir(self.mount_point)
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(self.unmount)

    def unmount(self):
        subprocess.run(["umount", self.mount_point], capture_output=True, timeout=10)
        os.rmdir(self.mount_point)

    def fill(self, pages_left):
        with open(os.path.join(self.mount_point, "filler"), "wb", buffering=0) as filler:
            try:
                while os.statvfs(self.mount_point).f_bavail > pages_left:
                    filler.write(b"\xff" * 4096)
            except OSError as error:
                self.assertEqual(error.errno, errno.ENOSPC)

    def test_restore_without_room_is_disk_full_and_the_world_stays(self):
        # Two pages left: room for the saved copy of the world (two pages)
        # and then none for the copy's four; none left: not even for the
        # saved copy, which is removed again.
        path = os.path.join(self.mount_point, "UMOOTX")
        source = os.path.join(self.mount_point, "big")
        for pages_left, saved_copies, said in ((2, 1, "nothing restored; the world as it was is also saved in"),
                                               (0, 0, "Disk full; nothing restored")):
            with self.subTest(pages_left=pages_left):
                for name in os.listdir(self.mount_point):
                    os.remove(os.path.join(self.mount_point, name))
                with open(source, "wb") as f:
                    f.write(source_world())
                with open(path, "wb") as f:
                    f.write(bytes(sound_world()))
                self.fill(pages_left)
                done = subprocess.run([ADMIN, "restore", source], cwd=self.mount_point, capture_output=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(b"Disk full", done.stderr)
                self.assertIn(said.encode(), done.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), bytes(sound_world()))
                self.assertEqual(temporary_files(self.mount_point), [])
                dated = [n for n in os.listdir(self.mount_point) if n.startswith("UMOOTX-")]
                self.assertEqual(len(dated), saved_copies)


class InterruptedWhileHolding(unittest.TestCase):
    def test_signals_wait_until_both_ends_are_cut(self):
        # Each of the tool's pwrites is held up for half a second on its way
        # in; the signal comes while the first is held, with the world
        # locked. SIGINT ends the tool once both ends are cut; SIGTSTP stops
        # it once they are (in a process group of its own, as a shell's job:
        # the kernel drops a stop sent to an orphaned group), and continued
        # it ends as it would have. Under nohup, SIGHUP stays ignored.
        image = bytes(tunnels_world([[2, 3, 2], [1, 1], [1]]))
        cut = with_tunnels(with_tunnels(image, 1, [3, 2]), 2, [1])
        for wrapper, sent, status in (([], signal.SIGINT, -signal.SIGINT), ([], signal.SIGTSTP, 0),
                                      (["nohup"], signal.SIGHUP, 0)):
            with self.subTest(wrapper + [signal.Signals(sent).name]), World(image) as world:
                log = os.path.join(world.folder, "strace.log")
                tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", log]
                                          + kill_points.traced_environment()
                                          + ["-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=500000",
                                             "--"] + wrapper + [ADMIN, "cut", "1", "1"],
                                          cwd=world.folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, process_group=0, preexec_fn=default_signals)
                try:
                    tool = []

                    def in_first_write():
                        # strace forks short-lived children of its own to
                        # try what ptrace can do: the tool is the one
                        # running it.
                        try:
                            with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
                                children = [int(pid) for pid in f.read().split()]
                            for pid in children:
                                if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(ADMIN):
                                    with open("/proc/%d/syscall" % pid) as f:
                                        tool[:] = [pid]
                                        return f.read().split()[0] == "18"  # pwrite64
                        except OSError:
                            pass
                        return False

                    def stopped():
                        with open(log) as f:
                            return "--- stopped by SIGTSTP ---" in f.read()

                    visitors.wait_until(in_first_write, what="the tool in its first pwrite")
                    os.kill(tool[0], sent)
                    if sent == signal.SIGTSTP:
                        visitors.wait_until(stopped, what="the tool stopped")
                        self.assertEqual(world.read(), cut)
                        os.kill(tool[0], signal.SIGCONT)
                    out, err = tracer.communicate(timeout=20)
                finally:
                    if tracer.poll() is None:
                        tracer.kill()
                self.assertEqual(tracer.returncode, status, err)
                self.assertEqual(out.decode(), "cavern 1, tunnel 1 (to cavern 2) cut\n"
                                               "cavern 2, tunnel 2 (to cavern 1) cut\n")
                self.assertEqual(world.read(), cut)

    def test_a_termination_ends_the_wait_for_the_lock(self):
        # A visitor's change holds the world: SIGTERM ends the tool's wait
        # at once, by that signal, with nothing written.
        image = bytes(tunnels_world([[2, 3, 2], [1, 1], [1]]))
        with World(image) as world, visitors.LockHolder(world.path) as holder:
            holder.lock()
            tool = subprocess.Popen([ADMIN, "cut", "1", "1"], cwd=world.folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, preexec_fn=default_signals)
            try:
                visitors.wait_until(lambda: visitors.waits_for_lock(tool.pid, world.path),
                                    what="the tool waiting for the lock")
                tool.send_signal(signal.SIGTERM)
                out, err = tool.communicate(timeout=10)
            finally:
                if tool.poll() is None:
                    tool.kill()
                holder.unlock()
            self.assertEqual((tool.returncode, out, err), (-signal.SIGTERM, b"", b""))
            self.assertEqual(world.read(), image)


# A job-control shell of one job on the terminal that is its stdin: the
# command given runs in a process group of its own in the background, its
# output to the terminal; a stop is continued, as an operator's fg would.
# It says on stderr how the job went.
BACKGROUND_JOB = r"""
import fcntl, os, signal, sys, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
job = os.fork()
if job == 0:
    os.setpgid(0, 0)
    os.dup2(0, 1)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(job, job)  # refused once the job has called exec; it made its group first
except PermissionError:
    pass
_, status = os.waitpid(job, os.WUNTRACED)
stopped = os.WIFSTOPPED(status)
if stopped:
    os.kill(job, signal.SIGCONT)
    _, status = os.waitpid(job, 0)
sys.stderr.write("%s %d" % ("stopped" if stopped else "ran", os.waitstatus_to_exitcode(status)))
"""


class BackgroundOnATerminal(unittest.TestCase):
    def test_what_was_done_is_said_where_the_terminal_stops_background_output(self):
        # With stty tostop, a write of a background job to the terminal is
        # met by SIGTTOU: the tool's lines about the cut must not be lost.
        image = bytes(tunnels_world([[2, 3, 2], [1, 1], [1]]))
        master, slave = os.openpty()
        try:
            settings = termios.tcgetattr(slave)
            settings[3] |= termios.TOSTOP
            termios.tcsetattr(slave, termios.TCSANOW, settings)
            with World(image) as world:
                shell = subprocess.run([sys.executable, "-c", BACKGROUND_JOB, ADMIN, "cut", "1", "1"],
                                       cwd=world.folder, stdin=slave, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, start_new_session=True, timeout=20)
                os.close(slave)
                slave = None
                shown = b""
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # EIO: the terminal's other side is closed
                        break
                    if not chunk:
                        break
                    shown += chunk
                self.assertEqual(world.read(), with_tunnels(with_tunnels(image, 1, [3, 2]), 2, [1]))
            self.assertEqual(shell.stderr.split()[-1:], [b"0"], shell.stderr)
            self.assertEqual(shown, b"cavern 1, tunnel 1 (to cavern 2) cut\r\n"
                                    b"cavern 2, tunnel 2 (to cavern 1) cut\r\n")
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)


if __name__ == "__main__":
    unittest.main()
