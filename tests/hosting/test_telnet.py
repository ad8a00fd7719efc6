"""The telnet recipe on 127.0.0.1: a listener that starts telnetd per
connection, as undermoot-telnet.socket has systemd do, with the service's
own telnetd command line, user and umask; telnet clients on
pseudo-terminals, as visitors run them."""

import importlib.util
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import time
import unittest

import texts
from hosting_support import RECIPES, Client, Place, free_port, wait_for_port
from transcripts import (BREAK, EOL, FAREWELL, HIT_ANY_KEY, LINE_PROMPT, NO_EXITS, PROMPT, REDO, WELCOME,
                         WRITE_START, view)
from undermoot import World, parse_cavern

REFUSED = texts.UNKNOWN_COMMAND[0].encode("latin-1")

TELNETD = "/usr/sbin/telnetd"
MISSING = [tool for tool in (TELNETD, "telnet", "systemd-socket-activate", "setpriv")
           if not shutil.which(tool)]


def unit_settings(name):
    """The unit's settings, with "%%" read as systemd reads it: a plain %."""
    settings = {}
    with open(os.path.join(RECIPES, name)) as f:
        for line in f:
            match = re.match(r"^(\w+)=(.*)$", line.strip())
            if match:
                settings[match.group(1)] = match.group(2).replace("%%", "%")
    return settings


class UnitFiles(unittest.TestCase):
    def test_socket_accepts_each_connection_with_limits(self):
        socket_unit = unit_settings("undermoot-telnet.socket")
        self.assertEqual(socket_unit["Accept"], "yes")
        self.assertGreater(int(socket_unit["MaxConnections"]), 0)
        self.assertGreater(int(socket_unit["MaxConnectionsPerSource"]), 0)
        service = unit_settings("undermoot-telnet@.service")
        self.assertEqual(service["StandardInput"], "socket")
        self.assertNotIn(service["User"], ("root", "nobody"))
        self.assertEqual(service["User"], service["Group"])
        # Shared with the group, closed to everybody else.
        self.assertEqual(int(service["UMask"], 8) & 0o007, 0o007)
        login = [a for a in shlex.split(service["ExecStart"]) if a.startswith("--exec-login=")]
        self.assertEqual(login, ["--exec-login=/usr/bin/env REMOTE_HOST=%h /usr/lib/undermoot/undermoot-session"])


@unittest.skipIf(MISSING, "not installed: %s" % ", ".join(MISSING))
class TelnetVisits(unittest.TestCase):
    def setUp(self):
        self.place = Place("nobody", "nogroup")
        self.addCleanup(self.place.close)
        service = unit_settings("undermoot-telnet@.service")
        # The service's command, with the session pointed at this world.
        argv = shlex.split(service["ExecStart"].lstrip("-"))
        session = "%s %s %s" % (self.place.session, self.place.world, self.place.program)
        argv = [a.replace("/usr/lib/undermoot/undermoot-session", session) for a in argv]
        self.port = free_port()
        umask = int(service["UMask"], 8)
        self.server = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "systemd-socket-activate", "--accept", "--inetd", "-l", "127.0.0.1:%d" % self.port, *argv],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=lambda: os.umask(umask))
        self.addCleanup(self.stop_server)
        self.assertTrue(wait_for_port(self.port), "the listener did not come up")
        self.clients = []

    def stop_server(self):
        for client in self.clients:
            client.kill()
        try:
            os.killpg(self.server.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.server.wait(timeout=10)
        self.server.stderr.close()

    def connect(self, crlf):
        """A telnet client that ends lines with CR LF (crlf) or CR NUL."""
        client = Client(["telnet"], env={"PATH": os.environ.get("PATH", ""), "TERM": "xterm",
                                         "HOME": self.place.folder})
        self.clients.append(client)
        client.wait_for(b"telnet> ")
        if crlf:
            client.send(b"toggle crlf\r")
            client.wait_for(b"<CR><LF>")
            client.wait_for(b"telnet> ", 2)
        client.send(b"open 127.0.0.1 %d\r" % self.port)
        client.wait_for(WELCOME)
        return client

    def test_two_visitors_at_once_see_each_others_writing(self):
        a = self.connect(crlf=True)
        b = self.connect(crlf=False)
        for client in (a, b):
            client.send(b"NO\r")
            client.wait_for(PROMPT)
        a.send(b"WRITE\r")
        a.wait_for(WRITE_START)
        for n, line in enumerate((b"HELLO FROM A", b"SECOND", b"THIRD", b"END"), start=1):
            a.wait_for(EOL + LINE_PROMPT, n)
            a.send(line + b"\r")
        a.wait_for(PROMPT, 2)
        b.send(b"MOVE\r")
        b.wait_for(NO_EXITS)
        b.wait_for(PROMPT, 2)
        self.assertIn(view("", "", ["HELLO FROM A", "SECOND", "THIRD"]) + PROMPT, b.output)
        for client in (a, b):
            client.send(b"OUT\r")
            client.wait_for(FAREWELL)
            client.wait_closed()
            # The LF or NUL behind each CR belonged to its Enter: no empty
            # answer reached a prompt, no bell was rung.
            self.assertNotIn(REFUSED, client.output)
            self.assertNotIn(REDO, client.output)
            self.assertNotIn(b"\x07", client.output)
        # The world is the group's, and nobody else's.
        status = os.stat(self.place.data)
        self.assertEqual(stat.S_IMODE(status.st_mode), 0o660)
        self.assertEqual(status.st_gid, int(subprocess.check_output(["getent", "group", "nogroup"])
                                            .split(b":")[2]))

    def test_editing_keys_and_break_work_as_at_a_local_terminal(self):
        c = self.connect(crlf=False)
        c.send(b"NO\r")
        c.wait_for(PROMPT)
        # Esc erases the line; Backspace takes a character back; Left, Ins
        # and End move and insert: the answer ends up as OUT.
        # A lone Esc is told from a key's sequence by the pause after it, as
        # when a person types.
        c.send(b"XYZ\x1b")
        time.sleep(0.3)
        c.send(b"OTT\x7f\x7f" b"UX\x1b[D\x1b[2~T\x1b[F\x7f\r")
        c.wait_for(FAREWELL)
        c.wait_closed()
        self.assertNotIn(REFUSED, c.output)

        d = self.connect(crlf=True)
        d.send(b"NO\r")
        d.wait_for(PROMPT)
        d.send(b"WRI\x03")
        d.wait_for(b"WRI" + BREAK)
        d.wait_for(HIT_ANY_KEY)
        time.sleep(0.6)  # the program lets keys still held go by first
        d.send(b"x")
        d.wait_closed()

    def test_the_visitors_host_reaches_the_program(self):
        # telnetd passes nothing of its environment on; the recipe hands
        # its %h to the session as REMOTE_HOST, which the program logs.
        # This program shows what it was given instead of a visit.
        with open(self.place.program, "w") as f:
            f.write('#!/bin/sh\necho "REMOTE_HOST=[$REMOTE_HOST]"\n')
        c = self.connect_raw()
        c.wait_for(b"REMOTE_HOST=[")
        c.wait_closed()
        host = re.search(rb"REMOTE_HOST=\[([^\]]*)\]", c.output).group(1)
        self.assertIn(host, (b"localhost", b"127.0.0.1"), c.output)

    def connect_raw(self):
        """A telnet client connected, before any of the program's output."""
        client = Client(["telnet", "127.0.0.1", str(self.port)],
                        env={"PATH": os.environ.get("PATH", ""), "TERM": "xterm", "HOME": self.place.folder})
        self.clients.append(client)
        return client


@unittest.skipIf(importlib.util.find_spec("pyte") is None, "pyte (Debian's python3-pyte) is not installed")
class TerminalSideLineEnds(unittest.TestCase):
    """telnetd hands the program a bare CR for Enter in every client mode
    tried; a telnet server that passes CR LF or CR NUL on (as the protocol
    has the client send them) must fare the same, so the program's own
    terminal is fed those bytes directly."""

    def test_cr_lf_and_cr_nul_are_one_enter(self):
        import pty_session
        for ending in (b"\r\n", b"\r\0"):
            with self.subTest(ending=ending), World() as world:
                session = pty_session.PtySession(world.folder)
                try:
                    session.expect(WELCOME)
                    session.settle()
                    # Sent together, as they arrive from the network.
                    session.send(b"NO" + ending)
                    session.expect(PROMPT)
                    session.send(b"WRITE" + ending + b"ONE" + ending + b"TWO" + ending + b"END" + ending)
                    session.expect(PROMPT)
                    session.send(b"OUT" + ending)
                    session.expect(FAREWELL)
                    self.assertEqual(session.process.wait(timeout=10), 0)
                finally:
                    if session.process.poll() is None:
                        session.process.kill()
                        session.process.wait()
                out = bytes(session.output)
                self.assertNotIn(REFUSED, out)
                self.assertNotIn(b"\x07", out)
                self.assertEqual(session.screen.bells, 0)
                # ONE and TWO in wall lines 1 and 2, no empty entry between.
                self.assertEqual(parse_cavern(world.read(), 1).wall[:3], ["ONE", "TWO", ""])
