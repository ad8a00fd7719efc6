"""Runs the built program on a pseudo-terminal, the way a visitor at a real
terminal meets it, and keeps a picture of the screen.

Only the standard library is used (pty, os, termios, fcntl), so the tests
need nothing installed.

  Screen      a tiny VT emulator: printable bytes with xterm's pending wrap
              at the right margin, CR, LF with scrolling (rows scrolled off
              the top are kept in `history`), BS, BEL, ESC [ n A/B/C/D,
              ESC [ J and ESC [ K. Any other control byte or sequence is an error,
              so output the program should never send is caught.
  PtySession  the program on the slave side of a pty of a chosen size, in a
              chosen working folder; keys written to the master; output read
              with timeouts into the Screen; the exit status; the slave's
              terminal settings before and after the run.
"""

import fcntl
import os
import select
import struct
import subprocess
import termios
import time

import undermoot

ESC = "\x1b"


class UnexpectedOutput(AssertionError):
    pass


class Screen:
    """The picture a terminal of `columns` x `rows` shows of the output."""

    def __init__(self, columns, rows):
        self.columns = columns
        self.height = rows
        self.rows = [[" "] * columns for _ in range(rows)]
        self.history = []       # rows scrolled off the top, oldest first
        self.row = 0
        self.column = 0
        self.pending_wrap = False  # the last column was written; wrap on the next character
        self.bells = 0
        self._sequence = None   # the bytes of an escape sequence being read

    # -- feeding -----------------------------------------------------------

    def feed(self, data):
        for byte in data:
            if self._sequence is not None:
                self._sequence_byte(byte)
            elif byte == 0x1B:
                self._sequence = bytearray()
            elif byte == 0x0D:
                self.column = 0
                self.pending_wrap = False
            elif byte == 0x0A:
                self._line_feed()
                self.pending_wrap = False
            elif byte == 0x07:
                self.bells += 1
            elif byte == 0x08:
                self.column = max(0, self.column - 1)
                self.pending_wrap = False
            elif byte < 0x20 or byte == 0x7F:
                raise UnexpectedOutput("control byte 0x%02X on the screen" % byte)
            else:
                self._print(chr(byte))

    def _print(self, ch):
        if self.pending_wrap:
            self.column = 0
            self._line_feed()
            self.pending_wrap = False
        self.rows[self.row][self.column] = ch
        if self.column == self.columns - 1:
            self.pending_wrap = True
        else:
            self.column += 1

    def _line_feed(self):
        if self.row == self.height - 1:
            self.history.append("".join(self.rows.pop(0)).rstrip())
            self.rows.append([" "] * self.columns)
        else:
            self.row += 1

    def _sequence_byte(self, byte):
        seq = self._sequence
        if not seq:
            if byte != ord("["):
                self._sequence = None
                raise UnexpectedOutput("escape sequence ESC %r" % chr(byte))
            seq.append(byte)
            return
        seq.append(byte)
        if 0x40 <= byte <= 0x7E:
            self._sequence = None
            self._csi(bytes(seq[1:-1]).decode("latin-1"), chr(byte))

    def _csi(self, parameters, final):
        if final not in "ABCDJK" or not (parameters == "" or parameters.isdigit()):
            raise UnexpectedOutput("escape sequence ESC [%s%s" % (parameters, final))
        n = int(parameters) if parameters else (0 if final in "JK" else 1)
        self.pending_wrap = False
        if final == "A":
            self.row = max(0, self.row - max(n, 1))
        elif final == "B":
            self.row = min(self.height - 1, self.row + max(n, 1))
        elif final == "C":
            self.column = min(self.columns - 1, self.column + max(n, 1))
        elif final == "D":
            self.column = max(0, self.column - max(n, 1))
        elif final == "J":
            if n != 0:
                raise UnexpectedOutput("ESC [%dJ" % n)
            self.rows[self.row][self.column:] = [" "] * (self.columns - self.column)
            for r in range(self.row + 1, self.height):
                self.rows[r] = [" "] * self.columns
        elif final == "K":
            if n != 0:
                raise UnexpectedOutput("ESC [%dK" % n)
            self.rows[self.row][self.column:] = [" "] * (self.columns - self.column)

    # -- looking -----------------------------------------------------------

    def lines(self):
        """The visible rows, trailing blanks removed."""
        return ["".join(r).rstrip() for r in self.rows]

    def transcript(self):
        """Every row written so far: the history and the visible rows, with
        the empty rows below the last written one left out."""
        rows = self.history + self.lines()
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def cursor(self):
        return (self.row, self.column)

    def dump(self):
        return "\n".join("%2d|%s|" % (i, line) for i, line in enumerate(self.lines())) + \
            "\ncursor %r, pending wrap %r" % (self.cursor(), self.pending_wrap)


def _window_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class PtySession:
    """The program running on a fresh pseudo-terminal.

    `controlling`: the pty is the program's controlling terminal (so closing
    the master hangs it up with SIGHUP), as at a real login; otherwise the
    program only has it as its standard input and output.
    `settings`: a function that may change the slave's termios list before
    the program starts, so a test can give it settings of its own to keep."""

    def __init__(self, cwd, columns=80, rows=24, controlling=True, settings=None,
                 binary=None):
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
