"""Runs the program on a pseudo-terminal, the way a visitor at a real
terminal meets it, and keeps a picture of the screen.

  Screen      what a terminal of a chosen size shows of the output, through
              Debian's terminal emulator pyte (python3-pyte), with xterm's
              pending wrap at the right margin and the rows scrolled off the
              top kept. Only printable characters and the controls in
              ALLOWED reach it: any other control byte or escape sequence is
              an error, so output the program should never send is caught.
  PtySession  the program on the slave side of a pty of a chosen size, in a
              chosen working folder; keys written to the master; output read
              with timeouts into the Screen; the exit status; the slave's
              terminal settings before and after the run.
"""

import codecs
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

import undermoot

ESC = "\x1b"

# The program writes UTF-8 to a terminal (what is not valid UTF-8 of a
# stored text it shows as "?").
ENCODING = "utf-8"

# Everything besides printable characters that the program may write to a
# terminal: a name and a pattern each.
ALLOWED = [
    ("carriage return", r"\r"),
    ("line feed", r"\n"),
    ("bell", r"\x07"),
    ("backspace", r"\x08"),
    ("cursor up", r"\x1b\[[0-9]*A"),
    ("cursor down", r"\x1b\[[0-9]*B"),
    ("cursor forward", r"\x1b\[[0-9]*C"),
    ("cursor back", r"\x1b\[[0-9]*D"),
    ("erase to the end of the screen", r"\x1b\[0*J"),
    ("erase to the end of the row", r"\x1b\[0*K"),
]
_ALLOWED = re.compile("|".join("(?:%s)" % pattern for _, pattern in ALLOWED))
_PRINTABLE = re.compile(r"[^\x00-\x1f\x7f-\x9f]+")
# An escape sequence that the end of a read cuts off: the next read may
# finish it.
_UNFINISHED = re.compile(r"\x1b(\[[0-?]*[ -/]*)?\Z")


class UnexpectedOutput(AssertionError):
    pass


def _from_the_last_column(operation):
    """xterm's pending wrap: once the last column is written, the cursor
    stays on it until the next character (pyte puts it one past the
    margin), so that a move or an erase goes from that column."""
    def run(self, *args, **kwargs):
        self.cursor.x = min(self.cursor.x, self.columns - 1)
        return operation(self, *args, **kwargs)
    return run


class _Terminal(pyte.Screen):
    def __init__(self, columns, rows):
        super().__init__(columns, rows)
        self.bells = 0
        self.history = []  # rows scrolled off the top, oldest first

    def bell(self, *args):
        self.bells += 1

    def index(self):
        if self.cursor.y == self.lines - 1:
            self.history.append(self.display[0].rstrip())
        super().index()

    linefeed = _from_the_last_column(pyte.Screen.linefeed)
    cursor_up = _from_the_last_column(pyte.Screen.cursor_up)
    cursor_down = _from_the_last_column(pyte.Screen.cursor_down)
    erase_in_display = _from_the_last_column(pyte.Screen.erase_in_display)
    erase_in_line = _from_the_last_column(pyte.Screen.erase_in_line)


class Screen:
    """The picture a terminal of `columns` x `rows` shows of the output."""

    def __init__(self, columns, rows):
        self._terminal = _Terminal(columns, rows)
        self._stream = pyte.Stream(self._terminal)
        self._decoder = codecs.getincrementaldecoder(ENCODING)()
        self._held = ""  # the start of an escape sequence, cut off by the end of a read

    def feed(self, data):
        text = self._held + self._decoder.decode(data)
        at = 0
        while at < len(text):
            taken = _PRINTABLE.match(text, at) or _ALLOWED.match(text, at)
            if taken:
                at = taken.end()
            elif _UNFINISHED.match(text, at):
                break
            else:
                raise UnexpectedOutput("%r in the output %r: only printable characters and %s may be written"
                                       % (text[at], text[max(0, at - 20):at + 20],
                                          ", ".join(name for name, _ in ALLOWED)))
        self._held = text[at:]
        self._stream.feed(text[:at])

    @property
    def bells(self):
        return self._terminal.bells

    @property
    def row(self):
        return self._terminal.cursor.y

    def lines(self):
        """The visible rows, trailing blanks removed."""
        return [row.rstrip() for row in self._terminal.display]

    def transcript(self):
        """Every row written so far: the history and the visible rows, with
        the empty rows below the last written one left out."""
        rows = self._terminal.history + self.lines()
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def cursor(self):
        """The cursor's row and column, on the last column while a wrap is
        pending, as in xterm."""
        cursor = self._terminal.cursor
        return (cursor.y, min(cursor.x, self._terminal.columns - 1))

    def dump(self):
        cursor = self._terminal.cursor
        return "\n".join("%2d|%s|" % (i, line) for i, line in enumerate(self.lines())) + \
            "\ncursor %r, pending wrap %r" % (self.cursor(), cursor.x == self._terminal.columns)


def _window_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class PtySession:
    """The program running on a fresh pseudo-terminal.

    `controlling`: the pty is the program's controlling terminal (so closing
    the master hangs it up with SIGHUP), as at a real login; otherwise the
    program only has it as its standard input and output.
    `settings`: a function that may change the slave's termios list before
    the program starts, so a test can give it settings of its own to keep.
    The signals that end a run are at their default in it, whatever this
    process has; `hangup_ignored` starts it with SIGHUP ignored, as nohup
    does."""

    def __init__(self, cwd, columns=80, rows=24, controlling=True, settings=None,
                 binary=None, hangup_ignored=False):
        self.master, self.slave = os.openpty()
        _window_size(self.slave, columns, rows)
        if settings is not None:
            attributes = termios.tcgetattr(self.slave)
            settings(attributes)
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.settings_before = termios.tcgetattr(self.slave)
        self.screen = Screen(columns, rows)
        self.output = bytearray()
        self._mark = 0
        self._master_open = True

        def become_terminal_owner():
            undermoot.default_signals()
            if hangup_ignored:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            if controlling:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            [binary or undermoot.BINARY], cwd=cwd, stdin=self.slave, stdout=self.slave,
            stderr=self.slave, start_new_session=True, preexec_fn=become_terminal_owner,
            close_fds=True)

    # -- input -------------------------------------------------------------

    def send(self, keys):
        """Writes the keys (str or bytes) to the terminal in one write."""
        data = keys.encode("latin-1") if isinstance(keys, str) else keys
        while data:
            put = os.write(self.master, data)
            data = data[put:]

    def type(self, keys, gap=0.01):
        """Writes the keys one at a time, as a person types them."""
        for key in keys:
            self.send(key)
            time.sleep(gap)

    # -- output ------------------------------------------------------------

    def _read_some(self, timeout):
        """Reads what comes within `timeout` seconds into the screen. Gives
        False once nothing more can come: the program has ended and all it
        wrote has been read. (The slave stays open here for its settings, so
        the master never reports the end itself.)"""
        if not self._master_open:
            return False
        ended = self.process.poll() is not None
        ready, _, _ = select.select([self.master], [], [], 0 if ended else max(timeout, 0))
        if not ready:
            return not ended
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.output += data
        self.screen.feed(data)
        return True

    def expect(self, text, timeout=5):
        """Reads until `text` appears in the output after the last match;
        gives the output up to and including it."""
        wanted = text.encode("latin-1") if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while True:
            found = self.output.find(wanted, self._mark)
            if found >= 0:
                start, self._mark = self._mark, found + len(wanted)
                return bytes(self.output[start:self._mark])
            left = deadline - time.monotonic()
            closed = left > 0 and not self._read_some(min(left, 0.2))
            if left <= 0 or (closed and self.output.find(wanted, self._mark) < 0):
                raise AssertionError("no %r within %ss; output after the last match: %r\n%s" % (
                    wanted, timeout, bytes(self.output[self._mark:]), self.screen.dump()))

    def wait_for_screen(self, check, timeout=5, what="the wanted screen"):
        """Reads until check(screen) holds."""
        deadline = time.monotonic() + timeout
        while not check(self.screen):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %s within %ss:\n%s" % (what, timeout, self.screen.dump()))
            if not self._read_some(min(left, 0.1)) and not check(self.screen):
                raise AssertionError("the terminal closed before %s:\n%s" % (
                    what, self.screen.dump()))

    def wait_for_row(self, row, text, timeout=5):
        self.wait_for_screen(lambda s: s.lines()[row] == text, timeout,
                             "row %d reading %r" % (row, text))

    def settle(self, quiet=0.15, timeout=3):
        """Reads until nothing has come for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            before = len(self.output)
            if not self._read_some(quiet) or len(self.output) == before:
                return

    # -- the process -------------------------------------------------------

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=5):
        """Reads the rest of the output until the program ends; gives its
        return code (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError("the program is still running after %ss:\n%s" % (
                    timeout, self.screen.dump()))
            self._read_some(0.05)
        # Output written just before the end is still in the pty.
        while self._read_some(0):
            pass
        return self.process.returncode

    def still_running_after(self, seconds):
        """True when the program has not ended within `seconds` (reading its
        output all the while)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            self._read_some(0.05)
        return self.process.poll() is None

    def settings_now(self):
        return termios.tcgetattr(self.slave)

    def leftover_input(self):
        """The bytes still waiting in the terminal's input once the program
        has ended (they would reach the shell)."""
        saved = termios.tcgetattr(self.slave)
        attributes = termios.tcgetattr(self.slave)
        attributes[3] &= ~termios.ICANON
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        data = b""
        while select.select([self.slave], [], [], 0.05)[0]:
            chunk = os.read(self.slave, 4096)
            if not chunk:
                break
            data += chunk
        termios.tcsetattr(self.slave, termios.TCSANOW, saved)
        return data

    def close_master(self):
        if self._master_open:
            os.close(self.master)
            self._master_open = False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=5)
        self.close_master()
        try:
            os.close(self.slave)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


KEYS = {
    "Enter": "\r",
    "Backspace": "\x7f",
    "Ctrl-H": "\x08",
    "Esc": ESC,
    "Left": ESC + "[D",
    "Right": ESC + "[C",
    "Up": ESC + "[A",
    "Left SS3": ESC + "OD",
    "Right SS3": ESC + "OC",
    "Home": ESC + "[H",
    "End": ESC + "[F",
    "Home SS3": ESC + "OH",
    "End SS3": ESC + "OF",
    "Home 1~": ESC + "[1~",
    "End 4~": ESC + "[4~",
    "Ins": ESC + "[2~",
    "Delete": ESC + "[3~",
    "Ctrl-C": "\x03",
}
