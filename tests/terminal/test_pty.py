"""The program on a real pseudo-terminal: what the visitor sees, the line
editor's keys, the break key and the signals, and the terminal settings
given back afterwards.

The expected screens are the program's texts, written out by hand in
support/texts.py, as the rows of the screen."""

import fcntl
import importlib.util
import os
import signal
import struct
import sys
import termios
import threading
import time
import unittest

import texts
import transcripts
import visitors
from screens import AFTER_LONG_DIG, HALL, HALL_VIEW, LONG_NAME, WIDTHS, long_name_world, user_settings, visible
from texts import BREAK, COMMAND_PROMPT, HIT_ANY_KEY, INTRODUCTION_OFFER, LINE_PROMPT
from transcripts import (DIG_DONE, DIG_QUESTION, EOL, FAREWELL, FIRST_PAGE, NAME_NOT_FOUND, PROMPT, SECOND_PAGE,
                         WELCOME, WRITE_START, screen_rows, typed, welcome)
from undermoot import World, answers, parse_cavern, put_cavern

if importlib.util.find_spec("pyte") is None:
    print("skipped: pyte (Debian's python3-pyte) is not installed, so the screen cannot be read")
    sys.exit(77)
from pty_session import KEYS, PtySession  # noqa: E402


class TerminalCase(unittest.TestCase):
    columns = 80
    rows = 24

    def setUp(self):
        self.sessions = []
        self.worlds = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        for w in self.worlds:
            w.close()

    def world(self, contents=b""):
        w = World(bytes(contents))
        self.worlds.append(w)
        return w

    def start(self, world, columns=None, rows=None, **kwargs):
        s = PtySession(world.folder, columns=columns or self.columns, rows=rows or self.rows,
                       settings=user_settings, **kwargs)
        self.sessions.append(s)
        return s

    def to_command_prompt(self, s):
        s.expect(WELCOME)
        s.type("NO\r")
        s.expect(COMMAND_PROMPT)

    def assert_settings_given_back(self, s):
        self.assertEqual(s.settings_now(), s.settings_before,
                         "the terminal settings after the run differ from before it")

    def type_keys(self, s, keys):
        """Each element is one key: a sequence goes in one write, plain text
        is typed a character at a time."""
        for key in keys:
            if key.startswith("\x1b") or len(key) == 1:
                s.send(key)
                # An Esc is told from Alt and a key by the wait after it.
                time.sleep(0.2 if key == KEYS["Esc"] else 0.01)
            else:
                s.type(key, gap=0.01)


class ScreensTest(TerminalCase):
    """The welcome, the introduction and the first view, screen for screen.
    A terminal wider than 80 columns shows the same rows."""

    def test_welcome_introduction_and_first_view(self):
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                w = self.world(HALL)
                s = self.start(w, columns=columns)
                s.expect(WELCOME)
                s.settle()
                shown = WELCOME
                self.assertEqual(s.screen.lines(), visible(screen_rows(shown), 24))
                self.assertEqual(s.screen.cursor(), (2, len(INTRODUCTION_OFFER)))

                s.type("YES\r")
                s.expect(EOL + transcripts.LINE_PROMPT)
                s.settle()
                shown += typed("YES") + FIRST_PAGE + transcripts.LINE_PROMPT
                self.assertEqual(s.screen.lines(), visible(screen_rows(shown), 24))
                self.assertEqual(s.screen.cursor(), (len(screen_rows(shown)) - 1, 2))

                s.send("\r")
                s.expect(EOL + transcripts.LINE_PROMPT)
                s.settle()
                shown += typed("") + SECOND_PAGE + transcripts.LINE_PROMPT
                self.assertEqual(len(screen_rows(shown)), 37)
                self.assertEqual(s.screen.lines(), visible(screen_rows(shown), 24))
                self.assertEqual(s.screen.cursor(), (23, 2))

                s.send("\r")
                s.expect(PROMPT)
                s.settle()
                shown += typed("") + HALL_VIEW + PROMPT
                self.assertEqual(s.screen.lines(), visible(screen_rows(shown), 24))
                self.assertEqual(s.screen.cursor(), (23, len(COMMAND_PROMPT)))
                self.assertEqual(s.screen.transcript(), screen_rows(shown))

                s.type("OUT\r")
                self.assertEqual(s.wait(), 0)
                shown += typed("OUT") + FAREWELL
                self.assertEqual(s.screen.transcript(), screen_rows(shown))
                self.assertEqual(s.screen.cursor()[1], 0)
                self.assertNotIn(HIT_ANY_KEY.encode(), s.output)
                self.assert_settings_given_back(s)

    def test_console_keeps_its_own_80_column_line(self):
        # A name longer than what is left of the line starts a row of its
        # own and wraps at column 80 even on a wider terminal; a wall line of
        # exactly 80 characters is one row with no empty row after it.
        name = "ABCDEFGHIJ" * 10
        image = put_cavern(bytearray(), 1, name=name, creator="GUS",
                           wall=["MIND THE GAP", "=" * 80, "LAST LINE"])
        expected_view = [
            "",
            "",
            texts.NOW_IN,
            "'",
            "ABCDEFGHIJ" * 8,
            "ABCDEFGHIJ" * 2 + "'",
            "",
            texts.CREATED_BY + "GUS",
            "",
            texts.WALL_FOLLOWS,
            "",
            "MIND THE GAP",
            "=" * 80,
            "LAST LINE",
            "",
            COMMAND_PROMPT.rstrip(),
        ]
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                s = self.start(self.world(image), columns=columns, rows=40)
                self.to_command_prompt(s)
                s.settle()
                self.assertEqual(s.screen.transcript(), screen_rows(welcome()) + expected_view)
                s.type("OUT\r")
                self.assertEqual(s.wait(), 0)


class EditorKeysTest(TerminalCase):
    """Each key of the line editor, typed at WRITE's entries; the stored
    wall lines show what the answer became, the screen how it was drawn."""

    L, R, HOME, END, INS, DEL, BS = (KEYS[k] for k in
                                     ("Left", "Right", "Home", "End", "Ins", "Delete", "Backspace"))
    # (what, keys, answer, cursor within the answer, bells)
    CASES = [
        ("Ins types in insert mode", ["CT", L, INS, "A"], "CAT", 2, 0),
        # Follows an answer left in insert mode: each answer starts over.
        ("each answer starts in overwrite mode", ["ABC", HOME, "Z"], "ZBC", 1, 0),
        ("Backspace as 0x7F", ["ABX", BS], "AB", 2, 0),
        ("Backspace as Ctrl-H", ["ABX", KEYS["Ctrl-H"]], "AB", 2, 0),
        ("Backspace inside the line", ["ABXC", L, BS], "ABC", 2, 0),
        ("Esc erases the whole line", ["JUNK", KEYS["Esc"], "FINE"], "FINE", 4, 0),
        ("Left, then a character overwrites", ["CAT", L, L, "U"], "CUT", 2, 0),
        ("Ins twice is overwrite again", ["CAT", HOME, INS, INS, "B"], "BAT", 1, 0),
        ("Home and End as CSI H and CSI F", ["BC", HOME, INS, "A", END, "D"], "ABCD", 4, 0),
        ("Home and End in SS3 form", ["BC", KEYS["Home SS3"], INS, "A", KEYS["End SS3"], "D"],
         "ABCD", 4, 0),
        ("Home as ESC [1~ and End as ESC [4~", ["BC", KEYS["Home 1~"], INS, "A", KEYS["End 4~"], "D"],
         "ABCD", 4, 0),
        ("Left and Right in SS3 form",
         ["ABC", KEYS["Left SS3"], KEYS["Left SS3"], KEYS["Right SS3"], "X"], "ABX", 3, 0),
        ("Right inside the line moves", ["ABC", HOME, R, "X"], "AXC", 2, 0),
        ("Right at the end adds a blank", ["A", R, R, "B"], "A  B", 4, 0),
        ("Delete takes the character under the cursor", ["ABC", HOME, DEL], "BC", 0, 0),
        ("Up, PageUp and Ctrl-G ring the bell and change nothing",
         ["AB", KEYS["Up"], "\x1b[5~", "\x07", "C"], "ABC", 3, 3),
        ("Ctrl-A and Ctrl-E as Home and End", ["BC", "\x01", INS, "A", "\x05", "D"], "ABCD", 4, 0),
        ("Ctrl-W and Alt-Backspace take the word before the cursor",
         ["ONE TWO THREE", "\x17", "\x1b\x7f", "X"], "ONE X", 5, 0),
        ("Alt-B and Ctrl-Left go back a word", ["ONE TWO", "\x1bb", "\x1b[1;5D", INS, "X"], "XONE TWO", 1, 0),
        ("Ctrl-U and Ctrl-K", ["ABCDEF", L, L, "\x15", R, "\x0b"], "E", 1, 0),
        ("an Alt key erases nothing", ["AB", "\x1bx", "C"], "ABC", 3, 1),
    ]

    def test_editor_keys(self):
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                self.run_cases(columns)

    def run_cases(self, columns):
        w = self.world()
        s = self.start(w, columns=columns, rows=30)
        self.to_command_prompt(s)
        stored = []
        chunks = [self.CASES[i:i + 7] for i in range(0, len(self.CASES), 7)]
        for chunk in chunks:
            s.send("WRITE\r")
            for n, (what, keys, answer, cursor, bells) in enumerate(chunk):
                s.expect(LINE_PROMPT)
                s.settle(0.05)
                row = s.screen.row
                bells_before = s.screen.bells
                self.type_keys(s, keys)
                s.wait_for_screen(
                    lambda sc: sc.lines()[row] == (LINE_PROMPT + answer).rstrip()
                    and sc.cursor() == (row, 2 + cursor), what=what)
                s.settle(0.05)
                self.assertEqual(s.screen.bells - bells_before, bells, what)
                s.send("\r")
                stored.append(answer)
            if len(chunk) < 7:
                s.expect(LINE_PROMPT)
                s.type("END\r")
            s.expect(COMMAND_PROMPT)
            self.assertEqual(parse_cavern(w.read(), 1).wall, stored[-7:],
                             "the wall after the entries %r" % [c[0] for c in chunk])
        s.type("OUT\r")
        self.assertEqual(s.wait(), 0)
        self.assert_settings_given_back(s)


class LongAnswerTest(TerminalCase):
    """Answers longer than what is left of the line wrap at column 80 on any
    terminal, and the cursor keys move across the wrapped rows."""

    def test_long_dig_answer_edited_across_wrapped_rows(self):
        long_ = LONG_NAME
        mistyped = long_[:10] + "#" + long_[11:70] + long_[71:]  # one wrong, one missing
        self.assertEqual(len(mistyped), 99)
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                w = self.world(long_name_world())
                s = self.start(w, columns=columns, rows=16)
                self.to_command_prompt(s)
                s.type("DIG\r")
                s.expect(DIG_QUESTION)
                s.settle(0.05)
                self.assertEqual(s.screen.row, 15)  # the prompt is on the bottom row
                s.send(mistyped)
                # The second row scrolled the screen by one.
                s.wait_for_screen(lambda sc: sc.lines()[14:] == [LINE_PROMPT + mistyped[:78], mistyped[78:]],
                                  what="the answer on two rows")
                self.assertEqual(s.screen.cursor(), (15, 99 - 78))

                steps = [
                    ([KEYS["Home"]], (14, 2)),
                    ([KEYS["Right"]] * 10, (14, 12)),
                    ([long_[10]], (14, 13)),
                    ([KEYS["End"]], (15, 21)),
                    ([KEYS["Left"]] * 29, (14, 72)),
                    ([KEYS["Ins"], long_[70]], (14, 73)),
                ]
                for keys, cursor in steps:
                    self.type_keys(s, keys)
                    s.wait_for_screen(lambda sc: sc.cursor() == cursor,
                                      what="the cursor at %r after %r" % (cursor, keys[0]))
                s.settle(0.05)
                self.assertEqual(s.screen.lines()[13:],
                                 [texts.DIG_QUESTION[-1], LINE_PROMPT + long_[:78], long_[78:]])
                s.send("\r")
                s.expect(DIG_DONE)
                s.expect(COMMAND_PROMPT)
                s.type("OUT\r")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(w.read(), bytes(AFTER_LONG_DIG))
                self.assert_settings_given_back(s)

    def test_answer_that_fills_the_row_exactly(self):
        # "? " and 78 characters fill the row: no empty row appears, and the
        # next character starts the row below. An xterm keeps its cursor on
        # the last column until then; a wider terminal just past it.
        full = "x" * 78
        for columns, end_of_full_row in ((80, 79), (120, 80)):
            with self.subTest(columns=columns):
                s = self.start(self.world(), columns=columns, rows=30)
                self.to_command_prompt(s)
                s.type("WRITE\r")
                s.expect(LINE_PROMPT)
                s.settle(0.05)
                row = s.screen.row
                s.send(full)
                s.wait_for_screen(lambda sc: sc.lines()[row:row + 2] == [LINE_PROMPT + full, ""],
                                  what="a full row")
                self.assertEqual(s.screen.cursor(), (row, end_of_full_row))
                s.send(KEYS["Left"])
                s.wait_for_screen(lambda sc: sc.cursor() == (row, 79), what="the cursor one left")
                s.send(KEYS["End"])
                s.wait_for_screen(lambda sc: sc.cursor() == (row, end_of_full_row),
                                  what="the cursor back at the end of the full row")
                s.send("y")
                s.wait_for_screen(lambda sc: sc.lines()[row:row + 2] == [LINE_PROMPT + full, "y"],
                                  what="the 79th character on the next row")
                self.assertEqual(s.screen.cursor(), (row + 1, 1))
                s.send(KEYS["Backspace"])
                s.wait_for_screen(lambda sc: sc.lines()[row:row + 2] == [LINE_PROMPT + full, ""],
                                  what="the row below emptied")
                self.assertEqual(s.screen.cursor(), (row, end_of_full_row))
                s.send("z")
                s.wait_for_screen(lambda sc: sc.lines()[row:row + 2] == [LINE_PROMPT + full, "z"],
                                  what="a character typed after Backspace")
                s.send(KEYS["Esc"])
                s.wait_for_screen(lambda sc: sc.lines()[row:row + 2] == ["?", ""]
                                  and sc.cursor() == (row, 2), what="both rows erased by Esc")
                s.send("END\r")
                s.expect(COMMAND_PROMPT)
                s.type("OUT\r")
                self.assertEqual(s.wait(), 0)

    def test_256th_character_rings_the_bell(self):
        answer = "".join(chr(ord("a") + i % 26) for i in range(255))
        s = self.start(self.world(), rows=30)
        self.to_command_prompt(s)
        s.type("DIG\r")
        s.expect(DIG_QUESTION)
        s.settle(0.05)
        row = s.screen.row
        rows = [LINE_PROMPT + answer[:78], answer[78:158], answer[158:238], answer[238:]]
        s.send(answer)
        s.wait_for_screen(lambda sc: sc.lines()[row:row + 4] == rows, what="255 characters")
        self.assertEqual(s.screen.bells, 0)
        s.send("Z")
        s.wait_for_screen(lambda sc: sc.bells == 1, what="the bell")
        s.settle(0.1)
        self.assertEqual(s.screen.lines()[row:row + 5], rows + [""])
        # Room again after a Backspace.
        s.send(KEYS["Backspace"] + "Z")
        s.wait_for_screen(lambda sc: sc.lines()[row + 3] == answer[238:254] + "Z",
                          what="Z in the last place")
        self.assertEqual(s.screen.bells, 1)
        s.send("\r")
        s.expect(NAME_NOT_FOUND)
        s.expect(COMMAND_PROMPT)
        s.type("OUT\r")
        self.assertEqual(s.wait(), 0)


class BreakKeyTest(TerminalCase):
    """Ctrl-C while typing and SIGINT at a prompt: "*Break*" after the typed
    text, the key wait, status 0, the terminal given back."""

    def test_ctrl_c_while_typing(self):
        wrapped = "".join(chr(ord("A") + i % 26) for i in range(100))
        # (what, text typed, cursor keys before Ctrl-C, the cursor's column
        # then, the rows after it)
        cases = [
            ("a short answer", "HELLO", [KEYS["Left"], KEYS["Left"]], len(COMMAND_PROMPT) + 3,
             [COMMAND_PROMPT + "HELLO" + BREAK, HIT_ANY_KEY]),
            # From the first row of a wrapped answer the cursor goes to the
            # end of the second before "*Break*".
            ("a wrapped answer", wrapped, [KEYS["Home"]], len(COMMAND_PROMPT),
             [COMMAND_PROMPT + wrapped[:48], wrapped[48:] + BREAK, HIT_ANY_KEY]),
        ]
        for columns in WIDTHS:
            for what, text, keys, column, rows in cases:
                with self.subTest(columns=columns, answer=what):
                    s = self.start(self.world(HALL), columns=columns)
                    self.to_command_prompt(s)
                    row = s.screen.row
                    s.send(text)
                    s.type(keys)
                    s.wait_for_screen(lambda sc: sc.cursor() == (row, column),
                                      what="the cursor in column %d" % column)
                    # Keys typed right behind the break key are thrown away:
                    # were they kept, the key wait would take them and end.
                    s.send("\x03789")
                    s.expect(HIT_ANY_KEY)
                    # So are keys typed during the short pause before the wait.
                    s.send("Q")
                    self.assertTrue(s.still_running_after(0.6), "the key wait did not wait")
                    self.assertEqual(s.screen.lines()[row:row + len(rows)], rows)
                    s.send("k")
                    self.assertEqual(s.wait(), 0)
                    self.assertNotIn(b"789", s.output)
                    self.assert_settings_given_back(s)
                    self.assertEqual(s.leftover_input(), b"")

    def test_sigint_at_a_prompt_acts_at_once(self):
        # (where, keys that bring the program there, the output that shows
        # it is there, text typed, the row then)
        places = [
            ("the introduction offer", "", "", "YE", INTRODUCTION_OFFER + "YE" + BREAK),
            ("the command prompt", answers("NO"), PROMPT, "", COMMAND_PROMPT + BREAK),
            ("a WRITE entry", answers("NO", "WRITE"), WRITE_START + transcripts.LINE_PROMPT, "HALF A LI",
             LINE_PROMPT + "HALF A LI" + BREAK),
        ]
        for where, keys, there, text, row in places:
            with self.subTest(where=where):
                w = self.world(HALL)
                s = self.start(w)
                s.expect(WELCOME)
                if keys:
                    s.send(keys)
                    s.expect(there)
                s.type(text)
                s.settle(0.1)
                sent = time.monotonic()
                s.signal(signal.SIGINT)
                s.expect(BREAK, timeout=2)
                self.assertLess(time.monotonic() - sent, 1.0)
                s.expect(HIT_ANY_KEY)
                self.assertTrue(s.still_running_after(0.6), "the key wait did not wait")
                self.assertEqual(s.screen.lines()[s.screen.row - 1:s.screen.row + 1],
                                 [row, HIT_ANY_KEY])
                s.send(" ")
                self.assertEqual(s.wait(), 0)
                self.assert_settings_given_back(s)
                self.assertEqual(w.read(), bytes(HALL))

    def test_termination_during_the_key_wait_ends_it(self):
        for what in ("SIGTERM", "SIGHUP", "the terminal closed"):
            with self.subTest(what=what):
                s = self.start(self.world())
                self.to_command_prompt(s)
                s.send("\x03")
                s.expect(HIT_ANY_KEY)
                self.assertTrue(s.still_running_after(0.5))
                if what == "the terminal closed":
                    s.close_master()
                    allowed = (0, -signal.SIGHUP)
                else:
                    s.signal(getattr(signal, what))
                    allowed = (-getattr(signal, what),)
                deadline = time.monotonic() + 3
                while s.process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertIn(s.process.poll(), allowed)
                if what != "the terminal closed":  # then there are no settings to read
                    self.assert_settings_given_back(s)

    def test_key_wait_takes_a_whole_key_sequence(self):
        # The rest of a key that sends several bytes must not reach the shell,
        # also when a slow link splits it.
        for name, chunks in (("Up", [KEYS["Up"]]), ("F5", ["\x1b[15~"]),
                             ("Right SS3", [KEYS["Right SS3"]]), ("Up, split", ["\x1b", "[A"]),
                             ("F5, split", ["\x1b[1", "5~"])):
            with self.subTest(key=name):
                s = self.start(self.world())
                self.to_command_prompt(s)
                s.send("\x03")
                s.expect(HIT_ANY_KEY)
                self.assertTrue(s.still_running_after(0.5))
                s.type(chunks, gap=0.03)
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.leftover_input(), b"")
                self.assert_settings_given_back(s)


class FailureOnTerminalTest(TerminalCase):

    def test_failure_report_waits_for_a_key_and_gives_the_terminal_back(self):
        damaged = put_cavern(bytearray(), 1, name="HALL")
        damaged[0:2] = b"\xc8\x00"  # a name 200 characters long cannot be
        s = self.start(self.world(damaged))
        s.expect(WELCOME)
        s.type("NO\r")
        s.expect(HIT_ANY_KEY)
        self.assertTrue(s.still_running_after(0.6))
        lines = s.screen.transcript()
        # The view's two empty rows, and the empty row before the report.
        self.assertEqual(lines[:6], screen_rows(welcome()) + ["", "", ""])
        self.assertTrue(lines[6].startswith("Bad record length"), lines)
        self.assertEqual(lines[7:], [HIT_ANY_KEY])
        s.send("q")
        self.assertEqual(s.wait(), 0)
        self.assert_settings_given_back(s)


class TerminationSignalTest(TerminalCase):
    """SIGHUP and SIGTERM end the run at once: no key wait, the terminal
    given back, the file as it was before the command under way, and the
    process gone by that very signal."""

    AFTER_WRITE = put_cavern(bytearray(), 1, name="THE ENTRANCE HALL", creator="GUS",
                             wall=["MIND THE GAP", "  KILROY WAS HERE", "NEW LINE"])

    def test_signals_during_write_and_at_the_prompt(self):
        for sig in (signal.SIGHUP, signal.SIGTERM):
            for where in ("during WRITE's entries", "at the command prompt"):
                with self.subTest(signal=sig.name, where=where):
                    w = self.world(HALL)
                    s = self.start(w)
                    self.to_command_prompt(s)
                    s.type("WRITE\r")
                    s.expect(LINE_PROMPT)
                    s.type("NEW LINE\r")
                    s.expect(LINE_PROMPT)
                    if where == "at the command prompt":
                        s.type("END\r")
                        s.expect(COMMAND_PROMPT)
                        self.assertEqual(w.read(), bytes(self.AFTER_WRITE))
                        before = bytes(self.AFTER_WRITE)
                        s.type("MO")
                    else:
                        before = bytes(HALL)
                        s.type("HALF")
                    s.settle(0.1)
                    s.signal(sig)
                    self.assertEqual(s.wait(timeout=3), -sig)
                    self.assertNotIn(HIT_ANY_KEY.encode(), s.output)
                    self.assert_settings_given_back(s)
                    self.assertEqual(w.read(), before)


    def test_a_hangup_ignored_at_start_stays_ignored(self):
        # As under nohup: a SIGHUP neither ends the visit nor is noted, and
        # the visit goes on to its end; SIGTERM still ends it.
        for ending in ("OUT", signal.SIGTERM):
            with self.subTest(ending=ending):
                w = self.world(HALL)
                s = self.start(w, hangup_ignored=True)
                self.to_command_prompt(s)
                s.type("WRI")
                s.signal(signal.SIGHUP)
                s.settle(0.3)
                self.assertIsNone(s.process.poll(), "the hang-up ended the visit")
                s.type("TE\r")
                s.expect(LINE_PROMPT)
                s.type("STILL HERE\r")
                s.expect(LINE_PROMPT)
                s.type("END\r")
                s.expect(COMMAND_PROMPT)
                if ending == "OUT":
                    s.type("OUT\r")
                    s.expect(FAREWELL)
                    self.assertEqual(s.wait(), 0)
                else:
                    s.signal(ending)
                    self.assertEqual(s.wait(timeout=3), -ending)
                self.assert_settings_given_back(s)
                self.assertEqual(parse_cavern(w.read(), 1).wall[2], "STILL HERE")

    def test_signals_while_waiting_behind_a_stopped_lock_holder(self):
        # Another run holds the change lock and is stopped: the visitor's
        # WRITE waits for it, and a termination must end that wait at once.
        for sig in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                w = self.world(HALL)
                holder = visitors.LockHolder(w.path)
                self.addCleanup(holder.kill)
                s = self.start(w)
                self.to_command_prompt(s)
                holder.lock()
                os.kill(holder.proc.pid, signal.SIGSTOP)
                self.addCleanup(os.kill, holder.proc.pid, signal.SIGCONT)
                s.type("WRITE\r")
                s.expect(LINE_PROMPT)
                s.type("NEW LINE\r")
                s.expect(LINE_PROMPT)
                s.type("END\r")
                def describe():
                    states = (visitors.process_state(s.process.pid), visitors.process_state(holder.pid))
                    s.settle(0.2)
                    return "%s; %s\n%s" % (*states, s.screen.dump())

                visitors.wait_until(lambda: visitors.waits_for_lock(s.process.pid, w.path),
                                    what="WRITE waiting for the lock", describe=describe)
                signalled = time.monotonic()
                s.signal(sig)
                self.assertEqual(s.wait(timeout=3), -sig)
                self.assertLess(time.monotonic() - signalled, 1.0)
                self.assert_settings_given_back(s)
                self.assertEqual(w.read(), bytes(HALL))


    def test_other_signals_that_end_a_run(self):
        # The signals whose default is to end a process quietly: the terminal
        # is given back first, and the process ends by that very signal.
        for sig in (signal.SIGUSR1, signal.SIGALRM, signal.SIGUSR2, signal.SIGRTMIN + 3):
            with self.subTest(signal=sig):
                w = self.world(HALL)
                s = self.start(w)
                self.to_command_prompt(s)
                s.type("MO")
                s.settle(0.1)
                s.signal(sig)
                self.assertEqual(s.wait(timeout=3), -sig)
                self.assert_settings_given_back(s)
                self.assertEqual(w.read(), bytes(HALL))

    def test_termination_while_the_terminal_does_not_read(self):
        # The visitor's side stops reading (a frozen client): the program's
        # output fills the terminal and its write waits. SIGTERM and SIGHUP
        # must end the run all the same, within a second, the terminal given
        # back without waiting for the output to go.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                w = self.world(HALL)
                s = self.start(w)
                self.to_command_prompt(s)
                # A view of the hall for every MOVE, and nobody reading them.
                feeder = threading.Thread(target=s.send, args=("MOVE\r" * 2000,), daemon=True)
                feeder.start()
                visitors.wait_until(lambda: waits_to_write(s), timeout=10,
                                    what="the program waiting for the terminal to read")
                signalled = time.monotonic()
                s.signal(sig)
                s.process.wait(timeout=3)
                self.assertLess(time.monotonic() - signalled, 1.0)
                self.assertEqual(s.process.returncode, -sig)
                self.assert_settings_given_back(s)
                self.assertEqual(w.read(), bytes(HALL))


def waits_to_write(session):
    """Whether the program waits, with much of its output unread by the
    visitor's side, in a poll or a write (its terminal full)."""
    unread = struct.unpack("i", fcntl.ioctl(session.master, termios.FIONREAD, b"\0" * 4))[0]
    try:
        with open("/proc/%d/syscall" % session.process.pid) as f:
            call = f.read().split()[0]
    except (OSError, IndexError):
        return False
    return unread > 2048 and call in ("1", "7")  # write, poll


class OutsideStopTest(TerminalCase):
    """The job stopped from outside (kill -STOP, then fg or kill -CONT, or a
    SIGTSTP): it runs under a small job-control shell (job_shell.py), as under
    a login shell, so that a stop really stops it. While it was stopped the
    shell may have put its own settings on the terminal, and the program must
    be raw again afterwards, its answer drawn anew."""

    def start_job(self, w):
        s = PtySession(w.folder, settings=user_settings, binary=JOB_SHELL)
        self.sessions.append(s)
        self.to_command_prompt(s)
        return s, job_of(s.process.pid)

    def prompts_showing(self, s, text):
        return sum(1 for line in s.screen.lines() if line.endswith(text))

    def test_stop_and_continue_from_outside(self):
        w = self.world(HALL)
        s, job = self.start_job(w)
        s.type("WRITE\r")
        s.expect("? ")
        s.type("HALF")
        s.settle(0.1)
        os.kill(job, signal.SIGSTOP)
        visitors.wait_until(lambda: stopped(job), what="the job stopped")
        # What a shell does when its job stops: its own (cooked) settings.
        cooked = termios.tcgetattr(s.slave)
        cooked[3] |= termios.ECHO | termios.ICANON
        termios.tcsetattr(s.slave, termios.TCSANOW, cooked)
        os.kill(job, signal.SIGCONT)
        s.wait_for_screen(lambda sc: self.prompts_showing(s, "? HALF") == 2,
                          what="the answer drawn again behind a new prompt")
        raw = termios.tcgetattr(s.slave)
        self.assertFalse(raw[3] & (termios.ECHO | termios.ICANON), "the terminal is not raw again")
        # Typing goes on where it was, each key shown once.
        s.type(" DONE\r")
        s.expect("? ")
        s.type("END\r")
        s.expect(COMMAND_PROMPT)
        s.type("OUT\r")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(parse_cavern(w.read(), 1).wall[2], "HALF DONE")
        self.assert_settings_given_back(s)

    def test_an_outside_sigtstp_is_ctrl_z(self):
        for key_or_signal in ("Ctrl-Z", signal.SIGTSTP, signal.SIGTTIN):
            with self.subTest(key_or_signal):
                w = self.world(HALL)
                s, job = self.start_job(w)
                s.type("MO")
                s.settle(0.1)
                if key_or_signal == "Ctrl-Z":
                    s.send("\x1a")
                else:
                    os.kill(job, key_or_signal)
                # The job stops, its terminal given back as it was found.
                visitors.wait_until(lambda: stopped(job), what="the job stopped")
                self.assert_settings_given_back(s)
                os.kill(job, signal.SIGCONT)
                s.wait_for_screen(lambda sc: self.prompts_showing(s, "? MO") == 2,
                                  what="the answer drawn again after the stop")
                s.type("VE\r")
                s.expect("TUNNELS LEAD TO:")
                s.type("OUT\r")
                self.assertEqual(s.wait(), 0)


# Runs the program as a login shell runs a job: in a process group of its
# own, in the foreground of the terminal, the shell waiting in another group
# of the same session, so that a stop stops it.
JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")


def job_of(shell):
    """The program's pid, the job shell's one child."""
    def child():
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            return f.read().split()
    visitors.wait_until(lambda: child(), what="the job started")
    return int(child()[0])


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class HangUpTest(TerminalCase):
    """The terminal goes away (the master side is closed) while the program
    waits for an answer: the program ends within seconds instead of looping,
    and the file keeps what it held."""

    def test_master_closed_while_waiting(self):
        for controlling in (True, False):
            for where in ("at the command prompt", "during WRITE's entries"):
                with self.subTest(controlling=controlling, where=where):
                    w = self.world(HALL)
                    s = self.start(w, controlling=controlling)
                    self.to_command_prompt(s)
                    if where == "during WRITE's entries":
                        s.type("WRITE\r")
                        s.expect(LINE_PROMPT)
                        s.type("NEW LINE\r")
                        s.expect(LINE_PROMPT)
                    s.type("HALF")
                    s.settle(0.1)
                    s.close_master()
                    deadline = time.monotonic() + 5
                    while s.process.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertIsNotNone(s.process.poll(), "the program did not end")
                    # As the controlling terminal the hang-up brings SIGHUP;
                    # otherwise the input simply ends.
                    allowed = (0, -signal.SIGHUP) if controlling else (0,)
                    self.assertIn(s.process.returncode, allowed)
                    self.assertEqual(w.read(), bytes(HALL))


class PasteTest(TerminalCase):
    """Keys that arrive all at once (a paste) are all taken, escape
    sequences included; none is lost when raw mode starts."""

    def test_burst_after_the_first_prompt(self):
        w = self.world()
        s = self.start(w)
        s.expect(WELCOME)
        s.send(answers("NO", "WRITE",
                       "A PASTED LINE OF EXACTLY FIFTY-SIX CHARACTERS: NO MORE!!",
                       "ABC\x1b[D\x1b[DX",
                       "JUNK\x15FINE",
                       "XABC\x1b[H\x1b[3~",
                       "END", "OUT"))
        self.assertEqual(s.wait(), 0)
        self.assertEqual(parse_cavern(w.read(), 1).wall, [
            "A PASTED LINE OF EXACTLY FIFTY-SIX CHARACTERS: NO MORE!!",
            "AXC", "FINE", "ABC", "", "", ""])
        self.assert_settings_given_back(s)

    def test_keys_typed_before_the_program_is_ready(self):
        w = self.world()
        s = self.start(w)
        s.send(answers("NO", "WRITE", "TYPED AHEAD", "END", "OUT"))
        self.assertEqual(s.wait(), 0)
        self.assertEqual(parse_cavern(w.read(), 1).wall, ["TYPED AHEAD", "", "", "", "", "", ""])
        self.assert_settings_given_back(s)


if __name__ == "__main__":
    unittest.main()
