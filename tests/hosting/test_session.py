"""undermoot-session's idle limit: a visit whose terminal has not been
read from for the limit is hung up, judged from the terminal's access
time as w(1) judges idle time; a visit whose terminal was just read from
goes on."""

import os
import re
import select
import signal
import subprocess
import time
import unittest

import undermoot
from hosting_support import RECIPES

SESSION = os.path.join(RECIPES, "undermoot-session")


def script_setting(name):
    with open(SESSION) as f:
        return int(re.search(r"^%s=(\d+)$" % name, f.read(), re.M).group(1))


IDLE_LIMIT = script_setting("idle_limit")
IDLE_CHECK = script_setting("idle_check")


class IdleLimit(unittest.TestCase):
    def test_fifteen_minutes_without_a_key_hang_the_visit_up(self):
        self.assertEqual(IDLE_LIMIT, 15 * 60)
        # Also where the door that started the session runs under nohup,
        # with SIGHUP ignored: the shell cannot take its own hang-up then,
        # and ends with the program's status, the program ended by SIGHUP.
        for nohup, ended in ((False, -signal.SIGHUP), (True, 128 + signal.SIGHUP)):
            with self.subTest(nohup=nohup):
                self.hang_up_when_idle(nohup, ended)

    def hang_up_when_idle(self, nohup, ended):
        def dispositions():
            undermoot.default_signals()
            if nohup:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)

        with undermoot.World() as world:
            master, slave = os.openpty()
            terminal = os.ttyname(slave)
            session = subprocess.Popen([SESSION, world.folder, undermoot.BINARY], stdin=slave, stdout=slave,
                                       stderr=slave, start_new_session=True, preexec_fn=dispositions)
            os.close(slave)
            self.addCleanup(os.close, master)
            self.addCleanup(lambda: session.poll() is None and os.killpg(session.pid, signal.SIGKILL))
            output = bytearray()

            def read_until(text, timeout=10):
                deadline = time.monotonic() + timeout
                while text not in output and time.monotonic() < deadline:
                    if select.select([master], [], [], 0.1)[0]:
                        try:
                            output.extend(os.read(master, 4096))
                        except OSError:
                            break
                self.assertIn(text, output)

            read_until(b"(YES OR NO)? ")
            os.write(master, b"NO\r")
            read_until(b"WHAT WOULD YOU LIKE TO DO NEXT? ")
            # More than one look at the terminal, just read from: no hang-up.
            time.sleep(IDLE_CHECK + 1)
            self.assertIsNone(session.poll(), output)
            # The terminal last read from a minute more than the limit ago.
            status = os.stat(terminal)
            os.utime(terminal, (time.time() - IDLE_LIMIT - 60, status.st_mtime))
            self.assertEqual(session.wait(timeout=IDLE_CHECK + 5), ended)
            # The whole visit is gone: the program and the watcher with it.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                try:
                    os.killpg(session.pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                self.fail("processes of the visit still run")
            self.assertEqual(world.read(), b"")


if __name__ == "__main__":
    unittest.main()
