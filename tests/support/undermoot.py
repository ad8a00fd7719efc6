"""Runs the built program for the end-to-end tests, and spells out data
files byte by byte for their fixtures.

The binary comes from the UNDERMOOT_BINARY environment variable, which CTest
sets."""

import os
import shutil
import stat
import struct
import subprocess
import tempfile

BINARY = os.environ.get("UNDERMOOT_BINARY", "")

RECORD = 128
CAVERN = 15 * RECORD


def run(answers, cwd, timeout=20, **kwargs):
    """One visit with `answers` (bytes) on a pipe; gives the finished process
    with its output as bytes."""
    return subprocess.run([BINARY], input=answers, cwd=cwd, capture_output=True,
                          timeout=timeout, **kwargs)


def lines(*texts):
    """The output of a dialogue: each text followed by CR LF."""
    return b"".join(t.encode("latin-1") + b"\r\n" for t in texts)


class World:
    """A temporary folder for one world, removed afterwards."""

    def __init__(self, contents=None):
        self.folder = tempfile.mkdtemp(prefix="undermoot-")
        os.chmod(self.folder, 0o777)
        self.path = os.path.join(self.folder, "UMOOTX")
        if contents is not None:
            with open(self.path, "wb") as f:
                f.write(contents)

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def visit(self, answers, **kwargs):
        return run(answers, self.folder, **kwargs)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def reachable_binary():
    """A copy of the binary that an unprivileged user can run, in a folder
    of its own (the build folder may sit where only root can enter)."""
    folder = tempfile.mkdtemp(prefix="undermoot-bin-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "undermoot")
    shutil.copy(BINARY, copy)
    os.chmod(copy, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    return copy


# The introduction's two pages as the visitor reads them, each up to the
# pause that ends it (the pause's "? " prompt is not included).
INTRODUCTION_FIRST_PAGE = [
    "",
    "   I SHALL ACT AS YOUR GUIDE THRU 'THE UNDERMOOT .",
    "FEEL FREE TO BROWSE THRU THE CAVERNS AND TUNNELS",
    "WHICH MAKE UP THE UNDERMOOT.",
    "",
    "   ENJOY THE DELECTABLE WRITINGS ON THE WALLS",
    "LEFT BY THOSE WHO'VE COME BEORE YOU.  ADD YOUR OWN",
    "LINES WHENEVER THE CREATIVE URGE STARTS ITCHING.",
    "",
    "   YOU CAN ALSO CREATE A NEW CAVERN (AND NAME IT TOO!)",
    "OR ELSE DIG A TUNNEL FROM THE CAVERN YOU FIND YOURSELF",
    "IN TO ANY OTHER CAVERN OF YOUR CHOICE.",
    "(PRESS ENTER TO CONTINUE)",
]

INTRODUCTION_SECOND_PAGE = [
    "",
    "   AFTER BROWSING AWHILE IN EACH CAVERN, READING THE",
    "GRAFFITI AND WHATNOT, I SHALL ASK YOU:",
    "",
    "WHAT WOULD YOU LIKE TO DO NEXT?",
    "",
    "YOU CAN SAY:",
    "",
    "   WRITE   IF YOU WANT TO ADD SEVERAL LINES OF YOUR OWN",
    "   MOVE    IF YOU WISH TO MOVE ON TO ANOTHER CAVERN",
    "   BUILD   IF YOU WOULD LIKE TO BUILD A NEW CAVERN",
    "           (AND AUTOMATICALLY DIG A TUNNEL TO IT)",
    "   DIG     IF YOU WANT TO DIG A TUNNEL",
    "           (TO AN EXISTING CAVERN)",
    "   OUT     IF YOU'VE DECIDED TO LEAVE 'THE UNDERMOOT'...",
    "           *** IMMEDIATELY ***",
    "",
    "   LET'S GO !!!",
    "(PRESS ENTER TO CONTINUE)",
]


# The data file's items, written out by hand from its layout: a text is its
# length in two bytes, low byte first, then its bytes; a number is an IEEE 754
# single-precision value, low byte first.

def text_item(text):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return struct.pack("<H", len(data)) + data


def number_item(value):
    return struct.pack("<f", value)


def put(image, offset, item):
    """`image` (a bytearray) with `item` written at `offset`, grown with
    zero bytes as needed."""
    if len(image) < offset + len(item):
        image.extend(b"\0" * (offset + len(item) - len(image)))
    image[offset:offset + len(item)] = item
    return image


def put_cavern(image, number, name="", tunnels=(), creator="", wall=()):
    """Writes all 15 items of cavern `number` into `image`, as a whole
    cavern is written."""
    first = (number - 1) * CAVERN
    put(image, first, text_item(name))
    padded = list(tunnels) + [0] * (6 - len(tunnels))
    for i, t in enumerate(padded):
        put(image, first + (1 + i) * RECORD, number_item(t))
    put(image, first + 7 * RECORD, text_item(creator))
    lines_ = list(wall) + [""] * (7 - len(wall))
    for i, line in enumerate(lines_):
        put(image, first + (8 + i) * RECORD, text_item(line))
    return image
