#!/usr/bin/env python3
"""The bytes the line editor sends the terminal for each key.

    python3 bench/keys.py [--bin FOLDER] [--columns 80]

It runs the program (built as bench/run.py builds it, in build-bench/, or
taken from --bin) on a pseudo-terminal of 80 x 24, answers its first
question, and at the command prompt types a wrapped answer of 200
characters (words of four letters and a blank). Then, for each key of the
list below, it brings the answer back to the same state, sends the key and
counts the bytes the program writes for it until the terminal is quiet.

Beside each count stands the least a line editor must send for that key:
the shortest string, in a model of the terminal, made of CR, BS,
ESC [ n A/B/C/D, ESC [ K, ESC [ J and the answer's own bytes (relying on
the terminal's own wrap at the row's end) that brings the screen from what it
showed to what it must show, the cursor in its place. The goal is every
key within twice that. Not part of the tests; needs the pty support of
tests/support (Debian's python3-pyte)."""

import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import texts  # noqa: E402
from pty_session import PtySession  # noqa: E402

PROMPT = texts.COMMAND_PROMPT
LENGTH = 200


def words(length):
    """Words of four letters and a blank, no two rows alike."""
    letters, state = [], 7
    while len(letters) < length:
        for _ in range(4):
            state = (state * 1103515245 + 12345) % 2 ** 31
            letters.append(chr(ord("A") + state % 26))
        letters.append(" ")
    return "".join(letters[:length])


WORDS = words(LENGTH)


def build():
    folder = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j", "--target", "undermoot"], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


# --- The model of the least a line editor must send --------------------------

def number(n):
    return "" if n == 1 else str(n)


def least_move(start, target, columns):
    """The fewest bytes that take the cursor from (row, column) to another
    with CR, BS and ESC [ n A/B/C/D."""
    (r0, c0), (r1, c1) = start, target
    vertical = 0 if r0 == r1 else 3 + len(number(abs(r1 - r0)))
    if c0 == c1:
        horizontal = 0
    elif c1 < c0:
        horizontal = min(c0 - c1, 3 + len(number(c0 - c1)), 1 + (0 if c1 == 0 else 3 + len(number(c1))))
    else:
        horizontal = min(3 + len(number(c1 - c0)), 1 + 3 + len(number(c1)))
    return vertical + horizontal


def layout(start, text, columns):
    """The cell of each character and where the cursor stands after the
    last: (row, column), the column of a full row's end being `columns`."""
    places = []
    row, column = 0, start
    for _ in text:
        if column == columns:
            row, column = row + 1, 0
        places.append((row, column))
        column += 1
    return places, (row, column)


def least_bytes(start, before, cursor_before, after, cursor_after, columns):
    """The least a line editor must send to show `after` with its cursor at
    `cursor_after` where `before` was shown with the cursor at
    `cursor_before`: a move to the first cell that changes, the characters
    from there to the last one that changes (written in a row; the
    terminal wraps), an ESC [ K for each row that held more than it now
    does, and the move to the cursor's new place."""
    places_before, end_before = layout(start, before, columns)
    places_after, end_after = layout(start, after, columns)
    physical = lambda place: (place[0], min(place[1], columns - 1))
    here = physical(places_before[cursor_before] if cursor_before < len(before) else end_before)
    changed = [i for i in range(max(len(before), len(after)))
               if i >= len(before) or i >= len(after) or before[i] != after[i]]
    cost = 0
    if changed and changed[0] < len(after):
        first, last = changed[0], min(changed[-1], len(after) - 1)
        cost += least_move(here, physical(places_after[first]), columns) + (last - first + 1)
        column_after = places_after[last][1] + 1
        here = (places_after[last][0], min(column_after, columns - 1))
    # What stood beyond the new end goes: an ESC [ K for each row that held
    # more, or one ESC [ J from the new end.
    if len(before) > len(after):
        end_row, end_column = end_after
        start_clear = (end_row + 1, 0) if end_column == columns else (end_row, end_column)
        rows = sorted({place[0] for place in places_before[len(after):]})
        by_rows, at = 0, here
        for row in rows:
            target = start_clear if row == start_clear[0] else (row, 0)
            by_rows += least_move(at, physical(target), columns) + 3
            at = physical(target)
        by_screen = least_move(here, physical(start_clear), columns) + 3
        cost += min(by_rows, by_screen)
        here = at if by_rows <= by_screen else physical(start_clear)
    target = places_after[cursor_after] if cursor_after < len(after) else end_after
    return cost + least_move(here, physical(target), columns)


# --- The keys ------------------------------------------------------------------

LEFT, RIGHT, HOME, END, INS, DEL = "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[2~", "\x1b[3~"


def keys_to_measure():
    """(what, the keys that make the state, the key measured, the text and
    cursor before it, and after it)."""
    middle = 100
    to_middle = HOME + RIGHT * middle
    removed = WORDS[:middle - 1] + WORDS[middle:]
    word_start = WORDS.rfind(" ", 0, middle - 1) + 1  # the word before the cursor
    cases = [
        ("type at the end", "", "x", WORDS, LENGTH, WORDS + "x", LENGTH + 1),
        ("Left in the middle", to_middle, LEFT, WORDS, middle, WORDS, middle - 1),
        ("Right in the middle", to_middle, RIGHT, WORDS, middle, WORDS, middle + 1),
        ("Left across a row's start", HOME + RIGHT * 48, LEFT, WORDS, 48, WORDS, 47),
        ("Home from the end", "", HOME, WORDS, LENGTH, WORDS, 0),
        ("End from the start", HOME, END, WORDS, 0, WORDS, LENGTH),
        ("overwrite in the middle", to_middle, "x", WORDS, middle,
         WORDS[:middle] + "x" + WORDS[middle + 1:], middle + 1),
        ("insert in the middle", to_middle + INS, "x", WORDS, middle,
         WORDS[:middle] + "x" + WORDS[middle:], middle + 1),
        ("Backspace in the middle", to_middle, "\x7f", WORDS, middle, removed, middle - 1),
        ("Delete in the middle", to_middle, DEL, WORDS, middle, WORDS[:middle] + WORDS[middle + 1:], middle),
        ("Ctrl-W in the middle", to_middle, "\x17", WORDS, middle, WORDS[:word_start] + WORDS[middle:],
         word_start),
        ("Ctrl-K in the middle", to_middle, "\x0b", WORDS, middle, WORDS[:middle], middle),
        ("Ctrl-U in the middle", to_middle, "\x15", WORDS, middle, WORDS[middle:], 0),
        ("Alt-B in the middle", to_middle, "\x1bb", WORDS, middle, WORDS, word_start),
        ("Esc on the whole answer", "", "\x1b", WORDS, LENGTH, "", 0),
    ]
    return cases


def measure(binary, columns):
    results = []
    with tempfile.TemporaryDirectory(prefix="undermoot-keys-") as world:
        for what, setup, key, before, cursor_before, after, cursor_after in keys_to_measure():
            s = PtySession(world, columns=columns, rows=24, binary=binary)
            try:
                s.expect(texts.INTRODUCTION_OFFER)
                s.send("NO\r")
                s.expect(PROMPT)
                s.send(WORDS)
                s.settle()
                if setup:
                    s.send(setup)
                    s.settle()
                marked = len(s.output)
                s.send(key)
                s.settle(quiet=0.3)
                sent = len(s.output) - marked
            finally:
                s.close()
            least = least_bytes(len(PROMPT), before, cursor_before, after, cursor_after, columns)
            results.append((what, sent, least))
        # A paste of 255 characters into an empty answer: one write.
        s = PtySession(world, columns=columns, rows=24, binary=binary)
        try:
            s.expect(texts.INTRODUCTION_OFFER)
            s.send("NO\r")
            s.expect(PROMPT)
            marked = len(s.output)
            s.send("y" * 255)
            s.settle(quiet=0.3)
            sent = len(s.output) - marked
        finally:
            s.close()
        results.append(("paste of 255 characters", sent, least_bytes(len(PROMPT), "", 0, "y" * 255, 255, columns)))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", help="a folder holding the built undermoot")
    parser.add_argument("--columns", type=int, default=80)
    options = parser.parse_args()
    folder = options.bin or build()
    binary = os.path.abspath(os.path.join(folder, "undermoot"))
    print("bytes sent per key, %d columns, a %d-character answer after %r" % (options.columns, LENGTH, PROMPT))
    print("  %-28s %6s %6s %6s" % ("key", "sent", "least", "ratio"))
    worst = 0
    for what, sent, least in measure(binary, options.columns):
        ratio = sent / least if least else float("inf") if sent else 1.0
        worst = max(worst, ratio)
        print("  %-28s %6d %6d %6.2f" % (what, sent, least, ratio))
    print("worst ratio %.2f (goal: at most 2)" % worst)


if __name__ == "__main__":
    main()
