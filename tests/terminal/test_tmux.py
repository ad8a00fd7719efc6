"""The program inside tmux, a real terminal emulator: keys go in with
send-keys (tmux sends what its own terminal type sends for them, for
example ESC [1~ for Home), the screen comes back with capture-pane.

Each test runs its own tmux server on a private socket and kills it
afterwards. Without tmux the tests are skipped; nothing is installed."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import texts
import transcripts
import undermoot
from screens import AFTER_LONG_DIG, HALL, HALL_VIEW, LONG_NAME, WIDTHS, long_name_world, visible
from texts import COMMAND_PROMPT, INTRODUCTION_OFFER, LINE_PROMPT
from transcripts import FAREWELL, FIRST_PAGE, PROMPT, SECOND_PAGE, WELCOME, screen_rows, typed
from undermoot import World, parse_cavern, put_cavern

# Rows to wait for on the screen, as capture-pane gives them.
OFFER_ROW = INTRODUCTION_OFFER.rstrip()
PROMPT_ROW = COMMAND_PROMPT.rstrip()
ENTRY_ROW = LINE_PROMPT.rstrip()
DONE_ROW = texts.DIG_DONE[-1].strip()

TMUX = shutil.which("tmux")
# Run from inside a tmux session, tmux would take these for its own.
TMUX_ENV = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
HEIGHT = 24


class Tmux:
    """One tmux server with one pane running the program."""

    _count = 0

    def __init__(self, folder, columns, rows=HEIGHT, utf8=False):
        Tmux._count += 1
        # A UTF-8 terminal: tmux told so (-u), the program's locale saying so.
        self.env = dict(TMUX_ENV, LC_ALL="C.UTF-8") if utf8 else TMUX_ENV
        self.utf8 = ["-u"] if utf8 else []
        self.socket = "undermoot-test-%d-%d" % (os.getpid(), Tmux._count)
        self.config = tempfile.NamedTemporaryFile("w", prefix="undermoot-tmux-", suffix=".conf",
                                                  delete=False)
        # No status line (the pane gets every row); the pane stays after the
        # program ends so its status and last screen can be read.
        self.config.write("set -g status off\nset -g remain-on-exit on\n")
        self.config.close()
        self.rows = rows
        # tmux may keep a dead pane's status to itself for a while (its
        # child stays a zombie), so a shell around the program writes it.
        self.status_file = os.path.join(tempfile.mkdtemp(prefix="undermoot-tmux-"), "status")
        self.tmux("-f", self.config.name, "new-session", "-d", "-s", "visit", "-x", str(columns),
                  "-y", str(rows), "-c", folder, "sh", "-c", '"$0"; echo $? > "$1.new"; mv "$1.new" "$1"',
                  undermoot.BINARY, self.status_file)

    def tmux(self, *args):
        result = subprocess.run([TMUX] + self.utf8 + ["-L", self.socket] + list(args), capture_output=True,
                                text=True, timeout=10, stdin=subprocess.DEVNULL, env=self.env)
        if result.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def keys(self, *names):
        """Named keys (Enter, Escape, Home, End, IC, Left, Right, ...)."""
        self.tmux("send-keys", "-t", "visit", *names)

    def text(self, text):
        """Literal characters, all in one go."""
        self.tmux("send-keys", "-t", "visit", "-l", text)

    def paste(self, text):
        """A paste: the text loaded into a buffer and pasted in one burst."""
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write(text)
        try:
            self.tmux("load-buffer", "-b", "answer", f.name)
            self.tmux("paste-buffer", "-d", "-b", "answer", "-t", "visit")
        finally:
            os.unlink(f.name)

    def screen(self):
        out = self.tmux("capture-pane", "-p", "-t", "visit").split("\n")[:self.rows]
        out = [line.rstrip() for line in out]
        return out + [""] * (self.rows - len(out))

    def transcript(self):
        """History and screen, the empty rows below the last one dropped."""
        out = [line.rstrip() for line in
               self.tmux("capture-pane", "-p", "-t", "visit", "-S", "-", "-E", "-").split("\n")]
        while out and out[-1] == "":
            out.pop()
        return out

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "-t", "visit",
                         "#{cursor_y} #{cursor_x}").split()
        return (int(x), int(y))

    def wait_for(self, check, what, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if check(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %ss:\n%s" % (what, timeout, "\n".join(
                    "%2d|%s|" % (i, line) for i, line in enumerate(screen))))
            time.sleep(0.03)

    def wait_for_text(self, text, timeout=5):
        return self.wait_for(lambda screen: any(text in line for line in screen),
                             repr(text), timeout)

    def exit_status(self, timeout=5):
        """The program's exit status once it has ended (128 + n for a
        death by signal n)."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.status_file):
            if time.monotonic() > deadline:
                raise AssertionError("the program has not ended:\n" + "\n".join(self.screen()))
            time.sleep(0.03)
        with open(self.status_file) as f:
            return int(f.read())

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True, timeout=10,
                       stdin=subprocess.DEVNULL, env=TMUX_ENV)
        os.unlink(self.config.name)
        shutil.rmtree(os.path.dirname(self.status_file), ignore_errors=True)


@unittest.skipIf(TMUX is None, "tmux is not installed: the runs inside tmux are skipped")
class TmuxTest(unittest.TestCase):

    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for close in reversed(self.cleanups):
            close()

    def start_dig(self, columns):
        """A visit in the world of the long name, at DIG's question."""
        world, t = self.start(long_name_world(), columns, rows=40)
        t.wait_for_text(OFFER_ROW)
        t.text("NO")
        t.keys("Enter")
        t.wait_for_text(PROMPT_ROW)
        t.text("DIG")
        t.keys("Enter")
        t.wait_for_text(texts.DIG_QUESTION[-1])
        return world, t

    def start(self, contents, columns, rows=HEIGHT, utf8=False):
        world = World(bytes(contents))
        self.cleanups.append(world.close)
        t = Tmux(world.folder, columns, rows, utf8)
        self.cleanups.append(t.close)
        return world, t

    def test_introduction_and_view_screen_for_screen(self):
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                world, t = self.start(HALL, columns)
                t.wait_for_text(OFFER_ROW)
                shown = WELCOME
                self.assertEqual(t.screen(), visible(screen_rows(shown), HEIGHT))
                self.assertEqual(t.cursor(), (2, len(INTRODUCTION_OFFER)))

                t.text("YES")
                t.keys("Enter")
                shown += typed("YES") + FIRST_PAGE + transcripts.LINE_PROMPT
                t.wait_for(lambda s: s == visible(screen_rows(shown), HEIGHT), "the first page")
                self.assertEqual(t.cursor(), (len(screen_rows(shown)) - 1, 2))

                t.keys("Enter")
                shown += typed("") + SECOND_PAGE + transcripts.LINE_PROMPT
                t.wait_for(lambda s: s == visible(screen_rows(shown), HEIGHT), "the second page")
                self.assertEqual(t.cursor(), (HEIGHT - 1, 2))

                t.keys("Enter")
                shown += typed("") + HALL_VIEW + PROMPT
                t.wait_for(lambda s: s == visible(screen_rows(shown), HEIGHT), "the view of the hall")
                self.assertEqual(t.cursor(), (HEIGHT - 1, len(COMMAND_PROMPT)))
                self.assertEqual(t.transcript(), screen_rows(shown))

                t.text("OUT")
                t.keys("Enter")
                self.assertEqual(t.exit_status(), 0)
                shown += typed("OUT") + FAREWELL
                self.assertEqual(t.transcript()[:len(screen_rows(shown))], screen_rows(shown))
                self.assertEqual(world.read(), bytes(HALL))

    def test_long_dig_answer_wraps_and_is_edited(self):
        typed = LONG_NAME[:10] + "#" + LONG_NAME[11:70] + LONG_NAME[71:]
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                world, t = self.start_dig(columns)
                row = t.cursor()[0]
                t.text(typed)
                t.wait_for(lambda s: s[row:row + 2] == [LINE_PROMPT + typed[:78], typed[78:]],
                           "the answer wrapped at column 80")
                self.assertEqual(t.cursor(), (row + 1, 21))
                for keys, cursor in (
                        (["Home"], (row, 2)),
                        (["Right"] * 10, (row, 12)),
                        ([LONG_NAME[10]], (row, 13)),
                        (["End"], (row + 1, 21)),
                        (["Left"] * 29, (row, 72)),
                        (["IC", LONG_NAME[70]], (row, 73))):
                    t.keys(*keys)
                    deadline = time.monotonic() + 5
                    while t.cursor() != cursor and time.monotonic() < deadline:
                        time.sleep(0.03)
                    self.assertEqual(t.cursor(), cursor, "after %r" % keys)
                self.assertEqual(t.screen()[row:row + 2], [LINE_PROMPT + LONG_NAME[:78], LONG_NAME[78:]])
                t.keys("Enter")
                t.wait_for_text(DONE_ROW)
                t.text("OUT")
                t.keys("Enter")
                self.assertEqual(t.exit_status(), 0)
                self.assertEqual(world.read(), bytes(AFTER_LONG_DIG))

    def test_esc_ins_home_and_end(self):
        # (keys for one WRITE entry, the wall line it becomes)
        entries = [
            (["JUNK", "Escape", "FINE"], "FINE"),
            (["BC", "Home", "IC", "A", "End", "D"], "ABCD"),
            # After an answer left in insert mode, the next starts in overwrite.
            (["ABC", "Home", "Z"], "ZBC"),
            (["ABC", "End", "Left", "IC", "IC", "X"], "ABX"),
        ]
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                world, t = self.start(b"", columns)
                t.wait_for_text(OFFER_ROW)
                t.text("NO")
                t.keys("Enter")
                t.wait_for_text(PROMPT_ROW)
                t.text("WRITE")
                t.keys("Enter")
                for keys, line in entries:
                    t.wait_for(lambda s: s[t.cursor()[0]] == ENTRY_ROW, "an entry prompt")
                    row = t.cursor()[0]
                    for key in keys:
                        if key in ("Escape", "Home", "End", "IC", "Left"):
                            t.keys(key)
                            if key == "Escape":
                                # Told from Alt and the next key by the wait after it.
                                time.sleep(0.2)
                        else:
                            t.text(key)
                    t.wait_for(lambda s: s[row] == LINE_PROMPT + line, "the entry %r" % line)
                    t.keys("Enter")
                t.wait_for(lambda s: s[t.cursor()[0]] == ENTRY_ROW, "an entry prompt")
                t.text("END")
                t.keys("Enter")
                t.wait_for(lambda s: s[t.cursor()[0]] == PROMPT_ROW,
                           "the command prompt")
                t.text("OUT")
                t.keys("Enter")
                self.assertEqual(t.exit_status(), 0)
                self.assertEqual(parse_cavern(world.read(), 1).wall, [e[1] for e in entries] + [""] * 3)

    def test_dig_answer_pasted_in_one_burst(self):
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                world, t = self.start_dig(columns)
                row = t.cursor()[0]
                t.paste(LONG_NAME + "\n")  # paste-buffer sends the line end as Enter
                screen = t.wait_for_text(DONE_ROW)
                self.assertEqual(screen[row:row + 2], [LINE_PROMPT + LONG_NAME[:78], LONG_NAME[78:]])
                t.text("OUT")
                t.keys("Enter")
                self.assertEqual(t.exit_status(), 0)
                self.assertEqual(world.read(), bytes(AFTER_LONG_DIG))

    def to_wall_entry(self, t):
        t.wait_for_text("O)?")  # the question wraps on 40 columns
        t.text("NO")
        t.keys("Enter")
        t.wait_for_text("WHAT WOULD YOU LIKE TO DO NEXT?")
        t.text("WRITE")
        t.keys("Enter")
        t.wait_for(lambda s: s[t.cursor()[0]] == "?", "an entry prompt")

    def finish_write(self, t):
        t.keys("Enter")
        t.wait_for(lambda s: s[t.cursor()[0]] == "?", "an entry prompt")
        t.text("END")
        t.keys("Enter")
        t.wait_for(lambda s: s[t.cursor()[0]] == COMMAND_PROMPT.rstrip(), "the command prompt")
        t.text("OUT")
        t.keys("Enter")
        self.assertEqual(t.exit_status(), 0)

    def test_utf8_characters_typed_and_taken_back_whole(self):
        # a, b, 日 and 本 (two columns each), é: the cursor where tmux, a real
        # terminal, puts it, and Backspace takes é back whole.
        for columns in (80, 40):
            with self.subTest(columns=columns):
                world, t = self.start(b"", columns, utf8=True)
                self.to_wall_entry(t)
                row = t.cursor()[0]
                t.text("ab日本é")
                t.wait_for(lambda s: s[row] == "? ab日本é", "the typed characters")
                self.assertEqual(t.cursor(), (row, 2 + 2 + 4 + 1))
                t.keys("BSpace")
                t.wait_for(lambda s: s[row] == "? ab日本", "é taken back")
                self.assertEqual(t.cursor(), (row, 8))
                t.keys("Left")
                t.wait_for(lambda s: t.cursor() == (row, 6), "the cursor before 本")
                self.finish_write(t)
                self.assertEqual(parse_cavern(world.read(), 1).wall[0].encode("latin-1"), "ab日本".encode("utf-8"))

    def test_wide_characters_wrap_on_a_narrow_terminal(self):
        # On 40 columns: "? " and 19 of 日 fill a row; the 20th starts the next.
        world, t = self.start(b"", 40, utf8=True)
        self.to_wall_entry(t)
        row = t.cursor()[0]
        t.text("日" * 20)
        t.wait_for(lambda s: s[row + 1] == "日", "the last one on the next row")
        self.assertEqual(t.screen()[row], "? " + "日" * 19)
        self.assertEqual(t.cursor(), (row + 1, 2))
        t.keys("BSpace", "BSpace")
        t.wait_for(lambda s: s[row + 1] == "" and s[row] == "? " + "日" * 18, "two taken back")
        self.assertEqual(t.cursor(), (row, 38))
        self.finish_write(t)
        self.assertEqual(parse_cavern(world.read(), 1).wall[0].encode("latin-1"), ("日" * 18).encode("utf-8"))

    def test_a_broken_character_stored_is_shown_as_a_question_mark(self):
        image = put_cavern(bytearray(), 1, name="HALL", creator="GUS", wall=["a\xe9b"])
        for columns in (80, 40):
            with self.subTest(columns=columns):
                _, t = self.start(image, columns, utf8=True)
                t.wait_for_text("O)?")
                t.text("NO")
                t.keys("Enter")
                screen = t.wait_for_text("WHAT WOULD YOU LIKE TO DO NEXT?")
                self.assertIn("a?b", screen)


if __name__ == "__main__":
    unittest.main()
