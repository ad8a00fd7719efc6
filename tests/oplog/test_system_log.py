"""The system log as the built program writes it: the program runs in a
mount namespace of its own (unshare -m) whose /dev/log is a datagram
socket of the test's, so that the test reads exactly what the system log
would get."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import transcripts
import undermoot

ADMIN = os.environ.get("UNDERMOOT_ADMIN", "")

# Inside the namespace: a /dev of its own (so that nothing is made in the
# real one), with the test's socket bound on /dev/log when one is given.
SETUP = """set -e
mount -t tmpfs -o mode=755 undermoot-dev /dev
if [ -n "$LOG_SOCKET" ]; then
  touch /dev/log
  mount --bind "$LOG_SOCKET" /dev/log
fi
exec "$@"
"""

WHY_NOT = None
if os.geteuid() != 0:
    WHY_NOT = "a mount namespace needs root"
elif not shutil.which("unshare") or not shutil.which("mount"):
    WHY_NOT = "unshare or mount (util-linux) is not installed"
elif subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
    WHY_NOT = "unshare -m is refused here"

DATAGRAM = re.compile(r"<(\d+)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d "
                      r"\d\d:\d\d:\d\d undermoot\[(\d+)\]: (.*)\Z", re.S)


def answers(*texts):
    return b"".join(t.encode() + b"\r\n" for t in texts)


class LogSocket:
    """A datagram socket bound in a folder of its own, read only when asked."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="undermoot-log-")
        self.path = os.path.join(self.folder, "log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.setblocking(False)

    def fill(self):
        """Sends datagrams until the socket's queue takes no more, as a log
        that has stopped reading would be; gives how many went in. A
        sender's own buffer may fill first, so new senders go on until one
        cannot send even its first datagram."""
        sent = 0
        for _ in range(100):
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sender:
                sender.connect(self.path)
                sender.setblocking(False)
                first = True
                try:
                    while True:
                        sender.send(b"filler")
                        sent += 1
                        first = False
                except BlockingIOError:
                    if first:
                        return sent
        raise AssertionError("the log socket's queue never filled")

    def datagrams(self):
        got = []
        while True:
            try:
                got.append(self.sock.recv(65536).decode())
            except BlockingIOError:
                return got

    def close(self):
        self.sock.close()
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SystemLog(unittest.TestCase):
    def setUp(self):
        self.log = LogSocket()
        self.addCleanup(self.log.close)

    def visit(self, folder, given, log=True, env=None, timeout=30, argv=None):
        """One visit (or another command) in the namespace; gives the
        process, its output and how long it took."""
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "LOG_SOCKET": self.log.path if log else "", **(env or {})}
        started = time.monotonic()
        process = subprocess.Popen(["unshare", "-m", "sh", "-c", SETUP, "sh", *(argv or [undermoot.BINARY])],
                                   cwd=folder, env=environment,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(given, timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        self.assertEqual(err, b"")
        return process, out, time.monotonic() - started

    def lines(self, pid):
        """The messages of the datagrams received, each checked for the
        form syslog(3) gives them and for the program's process id."""
        messages = []
        for datagram in self.log.datagrams():
            match = DATAGRAM.match(datagram)
            self.assertTrue(match, datagram)
            self.assertEqual(int(match.group(3)), pid)
            messages.append((int(match.group(1)), match.group(4)))
        return messages

    def test_a_write_and_a_failure_each_give_their_line(self):
        with undermoot.World() as world:
            process, out, _ = self.visit(world.folder, answers("NO", "WRITE", "MY SECRET LINE", "END", "OUT"),
                                         env={"SSH_CONNECTION": "192.0.2.7 52144 198.51.100.1 22"})
            self.assertEqual(process.returncode, 0)
            self.assertIn(b"MY SECRET LINE", world.read())
            self.assertEqual(self.lines(process.pid), [
                (13, "WRITE on cavern 1, 1 line; world %s; visitor from 192.0.2.7" % world.path)])

        with undermoot.World() as world:
            # A folder where the data file should be: the open fails.
            os.mkdir(world.path)
            process, out, _ = self.visit(world.folder, answers("NO", "OUT"), env={"REMOTE_ADDR": "203.0.113.9"})
            self.assertEqual(process.returncode, 0)
            self.assertEqual(out, transcripts.lines("", "Path/File access error"))
            self.assertEqual(self.lines(process.pid), [
                (11, "failure \"Path/File access error\": open for reading and writing: EISDIR (Is a directory); "
                     "world %s; visitor from 203.0.113.9" % world.path)])

    def test_a_folder_that_cannot_be_flushed_is_noted_and_the_visit_goes_on(self):
        # A folder that its visitor may write in and not read: the new data
        # file is made, but the folder cannot be opened to flush its entry.
        if not undermoot.can_drop_privileges():
            self.skipTest("needs setpriv to run as nobody")
        binary = undermoot.reachable_binary()
        self.addCleanup(shutil.rmtree, os.path.dirname(binary), ignore_errors=True)
        os.chmod(self.log.folder, 0o755)  # nobody may send to the log
        os.chmod(self.log.path, 0o777)
        with undermoot.World() as world:
            os.chmod(world.folder, 0o333)
            process, out, _ = self.visit(world.folder, answers("NO", "WRITE", "HELLO", "END", "OUT"),
                                         argv=undermoot.UNPRIVILEGED + [binary])
            self.assertEqual(process.returncode, 0)
            self.assertIn(b"THANKS FOR VISITING", out)
            os.chmod(world.folder, 0o755)
            self.assertIn(b"HELLO", world.read())
            self.assertEqual(self.lines(process.pid), [
                (12, "went on after \"Path/File access error\": %s: fsync of the folder after the data file was "
                     "made: EACCES (Permission denied); world %s; visitor on this machine" % (world.folder, world.path)),
                (13, "WRITE on cavern 1, 1 line; world %s; visitor on this machine" % world.path)])

    def test_typed_text_never_reaches_the_log(self):
        with undermoot.World() as world:
            process, out, _ = self.visit(world.folder, answers(
                "NO", "WRITE", "LINE ONE XYZZY", "END", "BUILD", "ROOM XYZZY", "NAME XYZZY",
                "MOVE", "2", "DIG", "", "OUT"))
            self.assertEqual(process.returncode, 0, out)
            messages = self.lines(process.pid)
            self.assertEqual([m.split(";")[0] for _, m in messages],
                             ["WRITE on cavern 1, 1 line", "BUILD of cavern 2 from cavern 1",
                              "DIG from cavern 2 to cavern 1"])
            self.assertTrue(all(m.endswith("; visitor on this machine") for _, m in messages), messages)
            self.assertNotIn("XYZZY", " ".join(m for _, m in messages))

    def test_a_log_nobody_reads_neither_holds_up_nor_changes_a_visit(self):
        many = ["NO"]
        for k in range(100):
            many += ["WRITE", "LINE %d" % k, "END"]
        many.append("OUT")
        given = answers(*many)
        with undermoot.World() as without, undermoot.World() as unread:
            quiet, quiet_out, quiet_time = self.visit(without.folder, given, log=False)
            filled = self.log.fill()
            loud, loud_out, loud_time = self.visit(unread.folder, given)
            self.assertEqual((quiet.returncode, loud.returncode), (0, 0))
            # The same dialogue to the byte, and the same world.
            self.assertEqual(loud_out, quiet_out)
            self.assertEqual(unread.read(), without.read())
            self.assertIn(b"LINE 99", unread.read())
            self.assertLess(loud_time, quiet_time + 5)
            # Every line the visit logged was dropped at once.
            self.assertEqual(self.log.datagrams(), ["filler"] * filled)

    def test_the_operators_changes_each_give_their_line(self):
        image = bytearray()
        # Caverns 1 and 2 linked twice, and once more one way; cavern 3 on top.
        undermoot.put_cavern(image, 1, tunnels=[2, 2, 3, 2], wall=["KEEP", "RUDE LINE"])
        undermoot.put_cavern(image, 2, "HALL", [1, 1], "ANN")
        undermoot.put_cavern(image, 3, "TOP", [1], "BOB")
        with undermoot.World(bytes(image)) as world:
            for argv, line in (
                    (["erase", "1", "2"], "undermoot-admin erase: cavern 1, wall line 2, 9 bytes cleared"),
                    (["scrub"], "undermoot-admin scrub: 0 bytes cleared"),
                    (["cut", "1", "1"],
                     "undermoot-admin cut: cavern 1, tunnel 1 (to cavern 2) and cavern 2, tunnel 2 (to cavern 1)"),
                    (["vacate", "3"], "undermoot-admin vacate: cavern 3 vacated; cavern 1, tunnel 2 (to cavern 3) cut"),
                    (["mend"], "undermoot-admin mend: cavern 2, tunnel 2: to cavern 1 added")):
                with self.subTest(argv=argv):
                    process, out, _ = self.visit(world.folder, b"", argv=[ADMIN, *argv],
                                                 env={"SSH_CONNECTION": "198.51.100.4 40000 192.0.2.1 22"})
                    self.assertEqual(process.returncode, 0, out)
                    self.assertEqual(self.lines(process.pid), [
                        (13, "%s; world %s; operator uid 0 from 198.51.100.4" % (line, world.path))])
            # Reading changes nothing and logs nothing.
            process, _, _ = self.visit(world.folder, b"", argv=[ADMIN, "check"])
            self.assertEqual(self.lines(process.pid), [])


if __name__ == "__main__":
    unittest.main()
