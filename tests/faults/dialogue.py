"""The program's texts as a visitor sees them on redirected output (every
line end CR LF), written out by hand, for the fault tests to put together
the whole expected output of a run."""

import os
import subprocess

from undermoot import INTRODUCTION_FIRST_PAGE, INTRODUCTION_SECOND_PAGE, lines

EOL = b"\r\n"

WELCOME = lines("WELCOME TO ... 'THE UNDERMOOT'", "") + \
    b"WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? "

INTRODUCTION_BEFORE_FIRST_PAUSE = lines(*INTRODUCTION_FIRST_PAGE)

INTRODUCTION_BEFORE_SECOND_PAUSE = lines(*INTRODUCTION_SECOND_PAGE)

PROMPT = EOL + b"WHAT WOULD YOU LIKE TO DO NEXT? "

VIEW_START = EOL + EOL  # a view's two empty lines, before the cavern is read

WRITE_START = lines("WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,",
                    "TYPE THE WORD  END  .", "")

BUILD_NAME_QUESTION = lines("WHAT WILL THE NAME OF THE NEW CAVERN BE?")
BUILD_CREATOR_QUESTION = b"AND YOUR NAME IS? "
BUILD_WORKS = lines("STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING",
                    "TO WORK.", "",
                    "RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER")
BUILD_DONE = lines("  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'",
                   "YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE")

DIG_QUESTION = lines("THE MINERS ARE STANDING BY FOR DRILLING ...",
                     "WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?") + b"? "

TUNNELS_HEAD = lines("TUNNELS LEAD TO:")
WHICH_NUMBER = b"WHICH NUMBER? "

FAREWELL = lines("", "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME", "",
                 "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!", "")


def typed(answer):
    """An answer as echoed behind its prompt, with the line end after it."""
    return answer + EOL


def entry(answer):
    """A line answer (a wall line, a cavern name): "? ", the answer, and the
    empty line that follows every such answer."""
    return b"? " + answer + EOL + EOL


def view(name=b"", creator=b"", wall=()):
    """A whole view of a cavern."""
    out = VIEW_START + lines("YOU ARE NOW IN ...") + b"'" + name + b"'" + EOL + EOL + \
        b"WHICH WAS CREATED BY " + creator + EOL + EOL
    if not wall:
        return out + lines("THE WALLS ARE EMPTY HERE")
    return out + lines("THIS IS WRITTEN ON THE WALLS:", "") + b"".join(w + EOL for w in wall)


def tunnel_line(slot, name):
    return b" %d   '" % slot + name + b"'" + EOL


def failure(message):
    """The failure report: a line end, the message, a line end."""
    return EOL + message.encode("latin-1") + EOL


INPUT_ENDED = failure("Input past end of file")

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
