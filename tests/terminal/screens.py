"""The worlds and terminal settings the terminal tests share. The screens
they expect are the rows of a piped run's output (transcripts.py): a
terminal shows the same rows, the echo of the answers included."""

import termios

from transcripts import view
from undermoot import put_cavern

WIDTHS = (80, 120)

HALL = put_cavern(bytearray(), 1, name="THE ENTRANCE HALL", creator="GUS",
                  wall=["MIND THE GAP", "  KILROY WAS HERE"])
HALL_VIEW = view("THE ENTRANCE HALL", "GUS", ["MIND THE GAP", "  KILROY WAS HERE"])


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


# Two caverns linked by a tunnel; the second has a 100-character name (a
# hand-edited file may hold up to 126), so that its name typed as DIG's answer
# wraps onto a second row.
LONG_NAME = "".join(chr(ord("A") + i % 26) for i in range(100))


def long_name_world(tunnels_1=(2,), tunnels_2=(1,)):
    image = put_cavern(bytearray(), 1, name="HALL", tunnels=list(tunnels_1), creator="GUS")
    return put_cavern(image, 2, name=LONG_NAME, tunnels=list(tunnels_2), creator="ANN")


# The same world after a DIG from the hall to the long-named cavern.
AFTER_LONG_DIG = long_name_world((2, 2), (1, 1))


# A hall with tunnels to a pit and to a cavern whose name takes 56
# characters, the most BUILD gives a name, so that MOVE's list of it takes
# 63 columns; walls with lines of several words, one of 56 characters.
GALLERY = "THE LONG AND WINDING GALLERY OF THE FORGOTTEN OLD MINERS"
PIT = "THE PIT"
CARVED = "THE ROCK HERE IS SOFT ENOUGH TO CARVE WITH A FINGERNAIL!"
GALLERY_HALL_WALL = ["MIND THE GAP", "  KILROY WAS HERE", CARVED]
GALLERY_WALL = ["DEAD END"]
GALLERY_WORLD = put_cavern(bytearray(), 1, name="THE ENTRANCE HALL", tunnels=[2, 3], creator="GUS",
                           wall=GALLERY_HALL_WALL)
put_cavern(GALLERY_WORLD, 2, name=GALLERY, tunnels=[1], creator="ANN", wall=GALLERY_WALL)
put_cavern(GALLERY_WORLD, 3, name=PIT, tunnels=[1], creator="ANN")
