#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small hand-made cases that reach each part of the code: the
answer forms of the console, the editing keys, data files whole, damaged and
cut off, and short visits that use every command. Run it again after
changing a seed; regression cases found by fuzzing are kept beside these as
files of their own (named regression-*) and are not written here."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from undermoot import CAVERN, RECORD, number_item, put, put_cavern, text_item  # noqa: E402

ESC = "\x1b"

ANSWERS = {
    "text-plain": "HELLO",
    "text-blanks-around": "   HELLO   ",
    "text-quoted-comma": '"  HELLO, WORLD"',
    "text-unquoted-comma": "HELLO, WORLD",
    "text-letter-after-quote": '"HELLO" X',
    "text-open-quote": '"HELLO',
    "text-inner-quote": 'HEL"LO',
    "number-blank-between-digits": "1 2",
    "number-fraction": "2.5",
    "number-negative": "-1",
    "number-exponent": "1E3",
    "number-exponent-d": "1d-2",
    "number-overflow": "1E39",
    "number-letter-after": "3X",
    "number-two-items": "1,2",
    "number-lone-point": ".",
    "number-exponent-alone": "E5",
    "keys-left-and-type": "ab" + ESC + "[D" + ESC + "[Dxy\r",
    "keys-insert-home-end-delete": "HELLO" + ESC + "[2~" + ESC + "[HX" + ESC + "[F!" + ESC + "[1~" + ESC + "[3~\r",
    "keys-lone-esc": "abc" + ESC + "d\r",
    "keys-backspace": "abc\x7f\x08d\r\n",
    "keys-modified-arrow": "ab" + ESC + "[1;5C" + ESC + "OD" + "c\r",
    "keys-unknown-sequence": ESC + "[200~paste" + ESC + "[201~\r",
    "keys-right-at-end": "a" + ESC + "[C" + ESC + "[Cb\r",
    "keys-line-too-long": "X" * 256 + "\r",
    "keys-break": "abc\x03",
    "keys-control-bytes": "a\x01\x02\x07\tb\x00\r\x00c\r",
    "keys-high-bytes": "\xe9\xff\x80\x9b[A\r",
}


def cavern_world(caverns):
    """A data file holding `caverns`: a list of put_cavern keyword sets,
    cavern 1 first."""
    image = bytearray()
    for number, fields in enumerate(caverns, start=1):
        put_cavern(image, number, **fields)
    return bytes(image)


THREE_CAVERNS = cavern_world([
    dict(name="ENTRANCE", tunnels=[2, 3], creator="ANNE", wall=["HELLO", "THERE"]),
    dict(name="CAVE 2", tunnels=[1], creator="BOB", wall=[]),
    dict(name="CAVE 3", tunnels=[1], creator="CAROL", wall=["L%d" % i for i in range(1, 8)]),
])


def damaged_tunnel(value):
    image = bytearray(THREE_CAVERNS)
    return bytes(put(image, 2 * RECORD, number_item(value)))


def long_length():
    image = bytearray(THREE_CAVERNS)
    return bytes(put(image, CAVERN, struct.pack("<H", 127)))


FILES = {
    "empty": b"",
    "cavern-1-hello": cavern_world([dict(wall=["HELLO"])]),
    "built-once": cavern_world([dict(tunnels=[2]), dict(name="NEW", tunnels=[1], creator="ME")]),
    "three-caverns": THREE_CAVERNS,
    "length-above-126": long_length(),
    "tunnel-nan": damaged_tunnel(float("nan")),
    "tunnel-infinity": damaged_tunnel(float("inf")),
    "tunnel-minus-one": damaged_tunnel(-1),
    "tunnel-half": damaged_tunnel(0.5),
    "tunnel-two-and-a-half": damaged_tunnel(2.5),
    "tunnel-1e30": damaged_tunnel(1e30),
    "tunnel-sixty": damaged_tunnel(60),
    "cut-in-text": THREE_CAVERNS[:CAVERN + 4],
    "cut-in-number": THREE_CAVERNS[:CAVERN + RECORD + 2],
    "six-tunnels": cavern_world([dict(name="HUB", tunnels=[2, 2, 2, 2, 2, 2]),
                                 dict(name="SPOKE", tunnels=[1, 1, 1, 1, 1, 1])]),
}

VISITS = {
    "new-world-out": (b"", "NO\rOUT\r"),
    "introduction": (b"", "YES\r\r\rOUT\r"),
    "write-two-lines": (b"", "NO\rWRITE\rA\rB\rEND\rOUT\r"),
    "write-seven-and-scroll": (THREE_CAVERNS, "NO\rMOVE\r2\rWRITE\r" + "".join("W%d\r" % i for i in range(8)) + "OUT\r"),
    "write-refused-lines": (b"", "NO\rWRITE\r" + "X" * 57 + "\rA,B\r\"A,B\"\rEND\rOUT\r"),
    "build-twice": (b"", "NO\rBUILD\rNEW\rME\rBUILD\rMOVE\rBUILD\rOUT\r"),
    "build-long-creator": (THREE_CAVERNS, "NO\rBUILD\rNEW\r" + "C" * 21 + "\rME\rOUT\r"),
    "dig-and-refusals": (THREE_CAVERNS, "NO\rDIG\rNOWHERE\rDIG\rENTRANCE\rDIG\rCAVE 2\rDIG\rOUT\r"),
    "dig-empty-name": (THREE_CAVERNS, "NO\rMOVE\r2\rDIG\r\rOUT\r"),
    "dig-target-full": (FILES["six-tunnels"], "NO\rDIG\rHUB\rMOVE\r1\rDIG\rSPOKE\rBUILD\rOUT\r"),
    "move-choices": (THREE_CAVERNS, "NO\rMOVE\r0\r-1\r3.1\r2.5\rMOVE\rMOVE\r2\rOUT\r"),
    "move-damaged-tunnel": (FILES["tunnel-two-and-a-half"], "NO\rMOVE\r1\rWRITE\rX\rEND\rBUILD\rN\rC\rOUT\r"),
    "move-to-sixty": (FILES["tunnel-sixty"], "NO\rMOVE\r1\rWRITE\rX\rEND\rDIG\rENTRANCE\rOUT\r"),
    "bad-length": (FILES["length-above-126"], "NO\rMOVE\r1\rOUT\r"),
    "answers-end-early": (THREE_CAVERNS, "NO\rBUILD\rNEW"),
    "unknown-words": (b"", "no\rwrite\r  WRITE  \rEND\rOut\rOUT\r"),
    "line-feeds": (THREE_CAVERNS, "NO\r\nMOVE\r\n2\r\nOUT\r\n"),
}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    corpus = os.path.join(HERE, "corpus")
    for name, line in ANSWERS.items():
        write(os.path.join(corpus, "answers"), name, line.encode("latin-1"))
    for name, image in FILES.items():
        write(os.path.join(corpus, "cavern_file"), name, image)
    for name, (image, answers) in VISITS.items():
        write(os.path.join(corpus, "visit"), name,
              struct.pack("<I", len(image))[:3] + image + answers.encode("latin-1"))


if __name__ == "__main__":
    main()
