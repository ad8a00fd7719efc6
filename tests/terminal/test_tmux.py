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
from screens import (AFTER_LONG_DIG, GALLERY, GALLERY_HALL_WALL, GALLERY_WALL, GALLERY_WORLD, HALL, HALL_VIEW,
                     LONG_NAME, PIT, WIDTHS, long_name_world, visible)
from texts import COMMAND_PROMPT, HIT_ANY_KEY, INTRODUCTION_OFFER, LINE_PROMPT
from transcripts import (BREAK, EOL, FAREWELL, FIRST_PAGE, PROMPT, SECOND_PAGE, WELCOME, WHICH_NUMBER, WRITE_START,
                         screen_rows, tunnels, typed, view)
from undermoot import World, answers, parse_cavern, put_cavern

# Rows to wait for on the screen, as capture-pane gives them.
OFFER_ROW = INTRODUCTION_OFFER.rstrip()
PROMPT_ROW = COMMAND_PROMPT.rstrip()
ENTRY_ROW = LINE_PROMPT.rstrip()
DONE_ROW = texts.DIG_DONE[-1].strip()

# Terminals narrower than the console's line, where it breaks its rows
# between words: a phone's, and one as wide as the longest wall line.
NARROW = (40, 56)

# The visit through the gallery world, answer by answer after the welcome:
# (what is typed at a prompt, what is shown up to the next prompt).
GALLERY_VISIT = [
    ("YES", FIRST_PAGE + transcripts.LINE_PROMPT),
    ("", SECOND_PAGE + transcripts.LINE_PROMPT),
    ("", view("THE ENTRANCE HALL", "GUS", GALLERY_HALL_WALL) + PROMPT),
    ("MOVE", tunnels(GALLERY, PIT) + WHICH_NUMBER),
    ("1", view(GALLERY, "ANN", GALLERY_WALL) + PROMPT),
    ("WRITE", WRITE_START + transcripts.LINE_PROMPT),
]


def digging(length):
    """An answer of words, so that rows broken between words could not pass
    for an answer wrapped anywhere."""
    return ("DIGGING " * 40)[:length]


def broken_between_words(lines, rows, width):
    """None when the screen's `rows` (trailing blanks removed) show the
    80-column `lines` with the rows broken between words for `width`
    columns: at a run of blanks, which is not shown, only where the word
    after it would not have fit behind the row, and inside a word only where
    a full row holds no blank. Otherwise what is wrong."""
    at = 0
    for line in lines:
        rest = line.rstrip(" ")
        while True:
            if at == len(rows):
                return "the screen ends before %r" % rest
            row = rows[at]
            at += 1
            if len(row) > width:
                return "row %d is wider than %d columns: %r" % (at - 1, width, row)
            if not rest.startswith(row):
                return "row %d is %r where %r was due" % (at - 1, row, rest)
            after = rest[len(row):]
            if not after:
                break
            next_row = after.lstrip(" ")
            blanks = len(after) - len(next_row)
            word = next_row.split(" ")[0]
            if blanks == 0 and (len(row) < width or " " in row):
                return "row %d breaks inside a word: %r" % (at - 1, row)
            if blanks > 0 and len(row) + blanks + len(word) <= width:
                return "row %d ends before %r, which fits behind it" % (at - 1, word)
            rest = next_row
    if at != len(rows):
        return "rows beyond the transcript: %r" % rows[at:]
    return None


TMUX = shutil.which("tmux")
# Run from inside a tmux session, tmux would take these for its own.
TMUX_ENV = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
HEIGHT = 24


class Tmux:
    """One tmux server with one pane running the program."""

    _count = 0

    def __init__(self, folder, columns, rows=HEIGHT, utf8=False, record=False):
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
        # Recorded, the program starts once tmux pipes the pane's output to
        # a file, so that the file holds every byte it writes.
        self.output_file = self.status_file + ".output" if record else None
        start = 'while [ ! -e "$1.go" ]; do sleep 0.01; done; ' if record else ""
        self.tmux("-f", self.config.name, "new-session", "-d", "-s", "visit", "-x", str(columns),
                  "-y", str(rows), "-c", folder, "sh", "-c", start + '"$0"; echo $? > "$1.new"; mv "$1.new" "$1"',
                  undermoot.BINARY, self.status_file)
        if record:
            self.tmux("pipe-pane", "-t", "visit", "cat > '%s'" % self.output_file)
            open(self.status_file + ".go", "w").close()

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

    def wait_for_cursor(self, place, what, timeout=5):
        deadline = time.monotonic() + timeout
        while self.cursor() != place:
            if time.monotonic() > deadline:
                raise AssertionError("the cursor at %s, not %s, %s:\n%s" % (self.cursor(), place, what,
                                                                           "\n".join(self.screen())))
            time.sleep(0.03)

    def wait_for_text(self, text, timeout=5):
        return self.wait_for(lambda screen: any(text in line for line in screen),
                             repr(text), timeout)

    def resize(self, columns):
        self.tmux("resize-window", "-t", "visit", "-x", str(columns), "-y", str(self.rows))

    def output(self, expected_length, timeout=5):
        """What the program wrote, once the pipe has brought at least
        `expected_length` bytes (or the time is up)."""
        deadline = time.monotonic() + timeout
        while True:
            with open(self.output_file, "rb") as f:
                data = f.read()
            if len(data) >= expected_length or time.monotonic() > deadline:
                return data
            time.sleep(0.05)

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

    def start(self, contents, columns, rows=HEIGHT, utf8=False, record=False):
        world = World(bytes(contents))
        self.cleanups.append(world.close)
        t = Tmux(world.folder, columns, rows, utf8, record)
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

    def wait_for_rows_broken(self, t, shown, columns, after=None):
        """Waits until the transcript's rows (from the row after the last
        one equal to `after`, when given) show the output `shown` broken
        between words for `columns`."""
        lines = screen_rows(shown)
        problem = []

        def broken(_):
            rows = t.transcript()
            if after is not None:
                rows = rows[len(rows) - rows[::-1].index(after):] if after in rows else []
            problem[:] = [broken_between_words(lines, rows, columns)]
            return problem[0] is None
        try:
            t.wait_for(broken, "the rows broken between words")
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (problem[0], e)) from None

    def answer_behind_prompt(self, t, answer, columns, edit):
        """Types `answer` at the prompt under the cursor: the answer starts
        in the row's column after "? " and the cursor stands behind it
        (and, with `edit`, goes to its start with Home and back with End)."""
        row = t.cursor()[0]
        question = t.screen()[row]
        self.assertTrue(question.endswith("?"), question)
        start = len(question) + 1
        self.assertLess(start + len(answer), columns, "an answer that fits the row")
        t.wait_for_cursor((row, start), "behind %r" % question)
        if answer:
            t.text(answer)
            t.wait_for_cursor((row, start + len(answer)), "behind %r" % answer)
            self.assertEqual(t.screen()[row], question + " " + answer)
            if edit:
                t.keys("Home")
                t.wait_for_cursor((row, start), "after Home")
                t.keys("End")
                t.wait_for_cursor((row, start + len(answer)), "after End")
        t.keys("Enter")

    def end_key_wait(self, t):
        # Keys pressed during the pause before the wait are discarded.
        deadline = time.monotonic() + 5
        while not os.path.exists(t.status_file) and time.monotonic() < deadline:
            t.text("k")
            time.sleep(0.2)
        self.assertEqual(t.exit_status(), 0)

    def test_narrow_terminal_breaks_the_rows_between_words(self):
        for columns in NARROW:
            with self.subTest(columns=columns):
                world, t = self.start(GALLERY_WORLD, columns)
                shown = WELCOME
                for answer, then in GALLERY_VISIT:
                    self.wait_for_rows_broken(t, shown, columns)
                    self.answer_behind_prompt(t, answer, columns, edit=True)
                    shown += typed(answer) + then
                self.wait_for_rows_broken(t, shown, columns)

                # A long answer wraps anywhere, as the editor lays it out;
                # *Break* goes whole to the row below when it does not fit.
                long = digging(2 * columns - 5)
                first, second = long[:columns - 2], long[columns - 2:]
                t.text(long)
                screen = t.wait_for(lambda s: LINE_PROMPT + first in s, "the long answer")
                row = screen.index(LINE_PROMPT + first)
                self.assertEqual(screen[row + 1], second)
                t.wait_for_cursor((row + 1, len(second)), "behind the long answer")
                t.keys("Home")
                t.wait_for_cursor((row, 2), "after Home")
                t.keys("End")
                t.wait_for_cursor((row + 1, len(second)), "after End")
                t.keys("C-c")
                ending = [LINE_PROMPT + first, second, BREAK.decode(), HIT_ANY_KEY]
                screen = t.wait_for(lambda s: s[s.index(ending[0]):s.index(ending[0]) + 4] == ending
                                    if ending[0] in s else False, "*Break* on a row of its own")
                self.assertEqual(t.cursor(), (screen.index(ending[0]) + 3, len(HIT_ANY_KEY)))
                self.end_key_wait(t)
                self.assertEqual(world.read(), bytes(GALLERY_WORLD))

    def test_an_indented_word_as_wide_as_the_row_leaves_no_empty_row(self):
        # A visitor may WRITE an indented address: on 40 columns it does not
        # fit behind its blanks, which go, and the row holds it whole.
        address = "HTTP://UNDERMOOT.EXAMPLE/WALLS/THE/HALLS"
        image = put_cavern(bytearray(), 1, name="HALL", creator="GUS",
                           wall=["MIND THE GAP", "    " + address, "DEAD END"])
        _, t = self.start(image, 40)
        t.wait_for_text("O)?")  # the question wraps on 40 columns
        t.text("NO")
        t.keys("Enter")
        screen = t.wait_for_text(PROMPT_ROW)
        at = screen.index("MIND THE GAP")
        self.assertEqual(screen[at:at + 3], ["MIND THE GAP", address, "DEAD END"])
        t.text("OUT")
        t.keys("Enter")
        self.assertEqual(t.exit_status(), 0)

    def test_a_zero_width_character_after_a_blank_at_a_full_rows_end_goes_with_the_blank(self):
        # On 20 columns the wall line's first word fills a row: the blanks
        # after it, and the zero-width space among them, go where the row
        # breaks, so that no row holds them and the next word starts a row.
        line = "abcdefghijklmnopqrst \u200b uvw"
        image = put_cavern(bytearray(), 1, name="HALL", creator="GUS",
                           wall=["MIND THE GAP", line.encode().decode("latin-1"), "DEAD END"])
        _, t = self.start(image, 20, utf8=True)
        t.wait_for_text("O)?")  # the question wraps on 20 columns
        t.text("NO")
        t.keys("Enter")
        screen = t.wait_for_text("TO DO NEXT?")
        at = screen.index("MIND THE GAP")
        self.assertEqual(screen[at:at + 4], ["MIND THE GAP", "abcdefghijklmnopqrst", "uvw", "DEAD END"])
        t.text("OUT")
        t.keys("Enter")
        self.assertEqual(t.exit_status(), 0)

    def test_wide_terminals_and_pipes_get_every_byte_as_before(self):
        long = digging(70)
        shown = WELCOME
        for answer, then in GALLERY_VISIT:
            shown += typed(answer) + then
        shown += long.encode() + BREAK
        for columns in WIDTHS:
            with self.subTest(columns=columns):
                world, t = self.start(GALLERY_WORLD, columns, record=True)
                so_far = WELCOME
                for answer, then in GALLERY_VISIT:
                    t.wait_for(lambda s: t.transcript() == screen_rows(so_far), "the 80-column rows")
                    self.answer_behind_prompt(t, answer, columns, edit=False)
                    so_far += typed(answer) + then
                t.wait_for(lambda s: t.transcript() == screen_rows(so_far), "the 80-column rows")
                t.text(long)
                t.wait_for_cursor((t.cursor()[0], 2 + len(long)), "behind the long answer")
                t.keys("C-c")
                t.wait_for_text(HIT_ANY_KEY)
                self.end_key_wait(t)
                with_key_wait = shown + EOL + HIT_ANY_KEY.encode() + EOL
                self.assertEqual(t.output(len(with_key_wait)), with_key_wait)
                self.assertEqual(world.read(), bytes(GALLERY_WORLD))
        with self.subTest("pipes"), World(bytes(GALLERY_WORLD)) as world:
            done = world.visit(answers(*[answer for answer, _ in GALLERY_VISIT]) + long.encode() + b"\x03")
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout, shown)

    def test_a_resize_takes_effect_at_the_next_piece(self):
        world, t = self.start(GALLERY_WORLD, 80)
        t.wait_for_text(OFFER_ROW)
        t.text("NO")
        t.keys("Enter")
        shown = WELCOME + typed("NO") + view("THE ENTRANCE HALL", "GUS", GALLERY_HALL_WALL) + PROMPT
        t.wait_for(lambda s: t.transcript() == screen_rows(shown), "the view on 80 columns")
        for columns, answer, then in ((40, "MOVE", tunnels(GALLERY, PIT) + WHICH_NUMBER),
                                      (56, "1", view(GALLERY, "ANN", GALLERY_WALL) + PROMPT),
                                      (40, "MOVE", tunnels("THE ENTRANCE HALL")
                                       + view("THE ENTRANCE HALL", "GUS", GALLERY_HALL_WALL) + PROMPT)):
            # The answer begun is drawn again behind a new "? ", on a row of
            # its own; what follows it is laid out for the new width.
            t.resize(columns)
            t.wait_for(lambda s: s[t.cursor()[0]] == "?", "the prompt drawn again")
            self.answer_behind_prompt(t, answer, columns, edit=False)
            self.wait_for_rows_broken(t, then, columns, after=LINE_PROMPT + answer)
        t.text("OUT")
        t.keys("Enter")
        self.assertEqual(t.exit_status(), 0)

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
