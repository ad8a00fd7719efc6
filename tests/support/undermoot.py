"""Runs the built program for the end-to-end tests, types their answers,
and spells out data files byte by byte for their fixtures and reads them
back.

The binary comes from the UNDERMOOT_BINARY environment variable, which CTest
sets."""

import os
import shutil
import signal
import stat
import struct
import subprocess
import tempfile

BINARY = os.environ.get("UNDERMOOT_BINARY", "")

RECORD = 128
CAVERN = 15 * RECORD


# The signals a test ends a run with, at their default in the run whatever
# the test runner was started with (nohup ignores SIGHUP, a shell's
# background job SIGINT and SIGQUIT), as a preexec_fn.
ENDING_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGQUIT)


def default_signals():
    for number in ENDING_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


def run(keys, cwd, timeout=20, **kwargs):
    """One visit with `keys` (bytes: the answers) on a pipe; gives the
    finished process with its output as bytes."""
    return subprocess.run([BINARY], input=keys, cwd=cwd, capture_output=True,
                          timeout=timeout, **kwargs)


def answers(*typed, end="\r"):
    """The keys of the answers `typed` (str or bytes), each followed by
    `end`: CR as a terminal's Enter key sends it; LF or CR LF as a file of
    answers may have them."""
    end = end.encode("latin-1") if isinstance(end, str) else end
    return b"".join((t.encode("latin-1") if isinstance(t, str) else t) + end for t in typed)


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

    def visit(self, keys, **kwargs):
        return run(keys, self.folder, **kwargs)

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


# Runs as an unprivileged user.
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def can_drop_privileges():
    if os.geteuid() != 0:
        return False
    try:
        done = subprocess.run(UNPRIVILEGED + ["true"], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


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


# Reading a data file back into caverns, the inverse of the encoders above.
# Bytes beyond the end of the file read as zero.

class Cavern:
    def __init__(self, name, tunnels, creator, wall):
        self.name = name
        self.tunnels = tunnels  # six numbers, 0 for no tunnel
        self.creator = creator
        self.wall = wall        # seven lines, line 1 first

    @property
    def used(self):
        return self.tunnels[0] != 0

    def exits(self):
        """The tunnels up to the first empty slot."""
        out = []
        for t in self.tunnels:
            if t == 0:
                break
            out.append(t)
        return out

    def __repr__(self):
        return "Cavern(%r, %r, %r, %r)" % (self.name, self.tunnels, self.creator, self.wall)


def _text(data, offset):
    length = struct.unpack_from("<H", data, offset)[0]
    if length > RECORD - 2:
        raise ValueError("a text of length %d at byte %d" % (length, offset))
    return data[offset + 2:offset + 2 + length].decode("latin-1")


def parse_cavern(data, number):
    first = (number - 1) * CAVERN
    chunk = bytes(data[first:first + CAVERN])
    chunk += b"\0" * (CAVERN - len(chunk))
    name = _text(chunk, 0)
    tunnels = [struct.unpack_from("<f", chunk, (1 + i) * RECORD)[0] for i in range(6)]
    creator = _text(chunk, 7 * RECORD)
    wall = [_text(chunk, (8 + i) * RECORD) for i in range(7)]
    return Cavern(name, tunnels, creator, wall)


def parse_world(data):
    """All 50 cavern slots of a data file, as a dict from number to Cavern."""
    return {n: parse_cavern(data, n) for n in range(1, 51)}
