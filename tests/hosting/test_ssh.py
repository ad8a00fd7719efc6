"""The ssh recipe on 127.0.0.1: sshd on a high port with a temporary host
key, the recipe's Match block for a temporary guest account, and the ssh
client on a pseudo-terminal."""

import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import texts
from hosting_support import RECIPES, Client, Place, free_port, wait_for_port
from transcripts import EOL, FAREWELL, LINE_PROMPT, PROMPT, WELCOME, WRITE_START
from undermoot import parse_cavern

SSHD = shutil.which("sshd") or "/usr/sbin/sshd"
WHY_NOT = None
if not os.path.exists(SSHD) or not shutil.which("ssh"):
    WHY_NOT = "sshd or ssh is not installed"
elif os.geteuid() != 0:
    WHY_NOT = "sshd needs root to switch to the guest account"
elif not shutil.which("useradd"):
    WHY_NOT = "useradd is not there to make a guest account"

GUEST = "umguest%d" % (os.getpid() % 100000)


def recipe_block(session, world, program):
    with open(os.path.join(RECIPES, "sshd-undermoot.conf")) as f:
        block = "".join(line for line in f if not line.startswith("#"))
    block = block.replace("Match User guest", "Match User " + GUEST)
    return block.replace("/usr/lib/undermoot/undermoot-session /var/games/undermoot /usr/games/undermoot",
                         "%s %s %s" % (session, world, program))


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SshVisits(unittest.TestCase):
    def setUp(self):
        self.keys = tempfile.mkdtemp(prefix="undermoot-ssh-")
        self.addCleanup(shutil.rmtree, self.keys, True)
        subprocess.run(["groupadd", GUEST], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["groupdel", GUEST], timeout=30, capture_output=True)
        subprocess.run(["useradd", "--gid", GUEST, "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/bin/sh", "--password", "*", GUEST], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["userdel", GUEST], timeout=30, capture_output=True)
        self.place = Place(GUEST, GUEST)
        self.addCleanup(self.place.close)

        for name in ("host", "guest"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(self.keys, name)], check=True, timeout=30)
        shutil.copy(os.path.join(self.keys, "guest.pub"), os.path.join(self.keys, "authorized"))
        os.chmod(self.keys, 0o755)
        os.chmod(os.path.join(self.keys, "authorized"), 0o644)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.port = free_port()
        config = os.path.join(self.keys, "sshd_config")
        with open(config, "w") as f:
            f.write("ListenAddress 127.0.0.1\nPort %d\nHostKey %s\n" % (self.port, os.path.join(self.keys, "host")))
            f.write("PidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n")
            f.write("KbdInteractiveAuthentication no\nAuthorizedKeysFile %s\n" % os.path.join(self.keys, "authorized"))
            f.write("AllowUsers %s\n" % GUEST)
            f.write(recipe_block(self.place.session, self.place.world, self.place.program))
        self.server = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       start_new_session=True)
        self.addCleanup(self.stop_server)
        self.assertTrue(wait_for_port(self.port), "sshd did not come up")

    def stop_server(self):
        try:
            os.killpg(self.server.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.server.pid, signal.SIGKILL)
            self.server.wait(timeout=10)
        self.server.stderr.close()

    def ssh(self, *options):
        argv = ["ssh", "-p", str(self.port), "-i", os.path.join(self.keys, "guest"),
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", *options, "%s@127.0.0.1" % GUEST]
        client = Client(argv, env={"PATH": os.environ.get("PATH", ""), "TERM": "xterm",
                                   "HOME": self.keys})
        self.addCleanup(client.kill)
        return client

    def test_guest_gets_a_visit_on_a_terminal(self):
        # A command of the visitor's own is ignored: ForceCommand rules.
        client = self.ssh("-t", "-o", "RequestTTY=force")
        client.wait_for(WELCOME, timeout=30)
        client.send(b"NO\r")
        client.wait_for(PROMPT)
        client.send(b"WRITE\r")
        client.wait_for(WRITE_START)
        client.send(b"OVER SSH\r")
        client.wait_for(EOL + LINE_PROMPT, 2)
        client.send(b"END\r")
        client.wait_for(PROMPT, 2)
        client.send(b"OUT\r")
        client.wait_for(FAREWELL)
        client.wait_closed()
        self.assertNotIn(texts.UNKNOWN_COMMAND[0].encode("latin-1"), client.output)
        self.assertNotIn(b"\x07", client.output)
        with open(self.place.data, "rb") as f:
            self.assertEqual(parse_cavern(f.read(), 1).wall[0], "OVER SSH")
        self.assertEqual(os.stat(self.place.data).st_mode & 0o777, 0o660)

    def test_a_connection_without_a_terminal_is_turned_away(self):
        client = self.ssh("-T")
        client.wait_for(b"The Undermoot needs a terminal", timeout=30)
        self.assertEqual(client.wait_closed(), 1)
        self.assertFalse(os.path.exists(self.place.data))


@unittest.skipIf(WHY_NOT, WHY_NOT)
class ExampleConfig(unittest.TestCase):
    """The example as an operator appends it to an sshd_config that has no
    Match block of its own, checked by sshd itself."""

    def test_limits_are_global_and_the_block_is_the_guests_only(self):
        with tempfile.TemporaryDirectory() as keys:
            host = os.path.join(keys, "host")
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host], check=True, timeout=30)
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
            config = os.path.join(keys, "sshd_config")
            with open(config, "w") as f, open(os.path.join(RECIPES, "sshd-undermoot.conf")) as example:
                f.write("HostKey %s\nPidFile none\n" % host)
                f.write(example.read())
            checked = subprocess.run([SSHD, "-t", "-f", config], capture_output=True, timeout=30)
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))

            def effective(user):
                result = subprocess.run([SSHD, "-T", "-f", config, "-C", "user=%s,host=h,addr=192.0.2.7" % user],
                                        capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                return dict(line.split(" ", 1) for line in result.stdout.decode().splitlines())

            guest, other = effective("guest"), effective("alice")
            for settings in (guest, other):
                self.assertEqual(settings["maxstartups"], "10:30:60")
                self.assertEqual(settings["persourcemaxstartups"], "3")
            self.assertEqual(guest["forcecommand"],
                             "/usr/lib/undermoot/undermoot-session /var/games/undermoot /usr/games/undermoot")
            self.assertEqual(guest["allowtcpforwarding"], "no")
            self.assertEqual(other["forcecommand"], "none")


if __name__ == "__main__":
    unittest.main()
