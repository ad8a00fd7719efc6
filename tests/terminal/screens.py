"""The screens the visitor sees, written out by hand, and the small
helpers the terminal tests share."""

import struct
import termios

import undermoot
from undermoot import CAVERN, RECORD, put_cavern

WIDTHS = (80, 120)

WELCOME = [
    "WELCOME TO ... 'THE UNDERMOOT'",
    "",
    "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)?",
]
WELCOME_PROMPT = "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? "

# Each page of the introduction ends in its pause's prompt, alone on its row.
INTRODUCTION_FIRST_PAGE = undermoot.INTRODUCTION_FIRST_PAGE + ["?"]
INTRODUCTION_SECOND_PAGE = undermoot.INTRODUCTION_SECOND_PAGE + ["?"]

HALL = put_cavern(bytearray(), 1, name="THE ENTRANCE HALL", creator="GUS",
                  wall=["MIND THE GAP", "  KILROY WAS HERE"])
HALL_VIEW = [
    "",
    "",
    "YOU ARE NOW IN ...",
    "'THE ENTRANCE HALL'",
    "",
    "WHICH WAS CREATED BY GUS",
    "",
    "THIS IS WRITTEN ON THE WALLS:",
    "",
    "MIND THE GAP",
    "  KILROY WAS HERE",
    "",
    "WHAT WOULD YOU LIKE TO DO NEXT?",
]
COMMAND_PROMPT = "WHAT WOULD YOU LIKE TO DO NEXT? "

FAREWELL = [
    "",
    "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME",
    "",
    "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!",
    "",
]

HIT_ANY_KEY = "Hit any key to return to system"


def visible(transcript, height):
    """What a terminal of `height` rows shows once `transcript` has been
    written on it from the top: the last `height` rows."""
    if len(transcript) >= height:
        return transcript[-height:]
    return transcript + [""] * (height - len(transcript))


def user_settings(attributes):
    """Settings of the visitor's own that differ from a fresh pty's, so that
    'given back' cannot pass by falling back to defaults."""
    attributes[0] |= termios.IXANY
    attributes[3] &= ~termios.ECHOCTL
    attributes[6][termios.VERASE] = b"\x08"
    attributes[6][termios.VKILL] = b"\x15"


def wall_of(image, number=1):
    """The seven wall lines of cavern `number`, decoded by hand."""
    lines = []
    for k in range(7):
        at = (number - 1) * CAVERN + (8 + k) * RECORD
        (length,) = struct.unpack_from("<H", image, at)
        lines.append(image[at + 2:at + 2 + length].decode("latin-1"))
    return lines


# Two caverns linked by a tunnel; the second has a 100-character name (a
# hand-edited file may hold up to 126), so that its name typed as DIG's answer
# wraps onto a second row.
LONG_NAME = "".join(chr(ord("A") + i % 26) for i in range(100))


def long_name_world(tunnels_1=(2,), tunnels_2=(1,)):
    image = put_cavern(bytearray(), 1, name="HALL", tunnels=list(tunnels_1), creator="GUS")
    return put_cavern(image, 2, name=LONG_NAME, tunnels=list(tunnels_2), creator="ANN")


# The same world after a DIG from the hall to the long-named cavern.
AFTER_LONG_DIG = long_name_world((2, 2), (1, 1))
