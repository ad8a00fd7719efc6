#!/usr/bin/env python3
"""Writes console/char_width_table.inc, the columns each code point takes on
a UTF-8 terminal, as the line editor and the console count them.

    python3 console/make_char_width_table.py XTERM_UNICODE11_SOURCE > console/char_width_table.inc

XTERM_UNICODE11_SOURCE is src/UnicodeV11.ts of the npm package
@xterm/addon-unicode11, whose tables the browser door's terminal measures
with. The other inputs are the C library's wcwidth under the C.UTF-8 locale
and the Unicode Character Database's DerivedAge.txt (Debian's unicode-data
package, /usr/share/unicode).

A code point has a width (0, 1 or 2) only where the C library and the
browser's terminal agree and Unicode 11 knows it; every other code point
(unassigned, a control, one whose width the two disagree on, one added
after Unicode 11) has none: it is refused when typed and shown as "?"
when stored. The table lists the ranges whose class is not 1, from U+00A0
on; the code points below are the console's own business."""

import ctypes
import re
import sys

DERIVED_AGE = "/usr/share/unicode/DerivedAge.txt"
NO_WIDTH = -1


def c_library_widths():
    libc = ctypes.CDLL("libc.so.6")
    libc.setlocale.restype = ctypes.c_char_p
    if libc.setlocale(0, b"C.UTF-8") is None:  # LC_CTYPE
        sys.exit("the C.UTF-8 locale is missing")
    libc.wcwidth.argtypes = [ctypes.c_wchar]
    return lambda cp: libc.wcwidth(ctypes.c_wchar(chr(cp)))


def assigned_in_unicode_11():
    assigned = bytearray(0x110000)
    for line in open(DERIVED_AGE):
        line = line.split("#")[0].strip()
        if not line:
            continue
        codes, version = (field.strip() for field in line.split(";"))
        if tuple(int(n) for n in version.split(".")) > (11, 0):
            continue
        first, _, last = codes.partition("..")
        for cp in range(int(first, 16), int(last or first, 16) + 1):
            assigned[cp] = 1
    return assigned


def xterm_widths(source):
    text = open(source).read()

    def ranges(name):
        body = re.search(name + r"\s*=\s*\[(.*?)\];", text, re.S).group(1)
        return [(int(a, 16), int(b, 16)) for a, b in re.findall(r"\[(0x[0-9A-Fa-f]+),\s*(0x[0-9A-Fa-f]+)\]", body)]

    widths = bytearray([1]) * 0x110000
    for first, last in ranges("BMP_COMBINING") + ranges("HIGH_COMBINING"):
        widths[first:last + 1] = bytes(last + 1 - first)
    for first, last in ranges("BMP_WIDE") + ranges("HIGH_WIDE"):
        widths[first:last + 1] = b"\x02" * (last + 1 - first)
    return widths


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    c_width = c_library_widths()
    assigned = assigned_in_unicode_11()
    xterm = xterm_widths(sys.argv[1])
    classes = []
    for cp in range(0xA0, 0x110000):
        width = c_width(cp) if not 0xD800 <= cp <= 0xDFFF else NO_WIDTH
        if width < 0 or not assigned[cp] or xterm[cp] != width:
            width = NO_WIDTH
        classes.append(width)
    print("// The columns of the code points from U+00A0 on that do not take one:")
    print("// {first, last, columns}, columns -1 for a code point that has no width.")
    print("// Written by console/make_char_width_table.py; not to be edited.")
    first = 0xA0
    for cp in range(0xA1, 0x110001):
        if cp == 0x110000 or classes[cp - 0xA0] != classes[first - 0xA0]:
            if classes[first - 0xA0] != 1:
                print("{0x%04X, 0x%04X, %d}," % (first, cp - 1, classes[first - 0xA0]))
            first = cp


if __name__ == "__main__":
    main()
