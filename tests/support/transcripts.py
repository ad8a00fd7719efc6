"""The output of a run put together from the program's texts (texts.py), as
bytes: every line ends in CR LF, as on redirected output, and each answer is
echoed behind its prompt with a line end after it. A terminal shows the
same rows (screen_rows).

The constants stop where the program waits for an answer, so that a run
broken off at a question can be written out; the functions named after a
step give the whole step, the typed answers included. Texts and answers may
be str or bytes."""

import texts

EOL = b"\r\n"


def _bytes(text):
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


def _text(text):
    return text.decode("latin-1") if isinstance(text, bytes) else text


def lines(*rows):
    """Each row followed by CR LF."""
    return b"".join(_bytes(row) + EOL for row in rows)


def typed(answer):
    """An answer as echoed behind its prompt, with the line end after it."""
    return _bytes(answer) + EOL


def screen_rows(output):
    """The rows a terminal shows of `output` written from its top-left
    corner, with no row wider than the terminal: trailing blanks removed,
    and no empty rows after the last written one."""
    rows = [row.rstrip() for row in output.decode("latin-1").split("\r\n")]
    while rows and rows[-1] == "":
        rows.pop()
    return rows


LINE_PROMPT = _bytes(texts.LINE_PROMPT)

WELCOME = lines(*texts.WELCOME) + _bytes(texts.INTRODUCTION_OFFER)


def welcome(answer="NO"):
    return WELCOME + typed(answer)


FIRST_PAGE = lines(*texts.INTRODUCTION_FIRST_PAGE)
SECOND_PAGE = lines(*texts.INTRODUCTION_SECOND_PAGE)


def introduction(first_pause="", second_pause=""):
    """Both pages, with what was typed at their pauses."""
    return (FIRST_PAGE + LINE_PROMPT + typed(first_pause)
            + SECOND_PAGE + LINE_PROMPT + typed(second_pause))


PROMPT = EOL + _bytes(texts.COMMAND_PROMPT)


def command(word):
    """The command prompt answered with `word`."""
    return PROMPT + typed(word)


UNKNOWN_COMMAND = lines(*texts.UNKNOWN_COMMAND)
FAREWELL = lines(*texts.FAREWELL)


def out():
    """OUT and the farewell."""
    return command("OUT") + FAREWELL


VIEW_START = EOL + EOL  # a view's two empty lines, before the cavern is read


def view(name="", creator="", wall=()):
    return lines(*texts.view(_text(name), _text(creator), [_text(line) for line in wall]))


def entry(answer):
    """A line answer (a wall line, a cavern's name): the prompt, the answer,
    and the empty line that follows every such answer."""
    return LINE_PROMPT + typed(answer) + EOL


WRITE_START = lines(*texts.WRITE_HEAD)


def write(*entries):
    """WRITE's dialogue with its entries, END included when given."""
    return WRITE_START + b"".join(entry(e) for e in entries)


TUNNELS_HEAD = lines(texts.TUNNELS_HEAD)
NO_EXITS = lines(texts.NO_EXITS)
WHICH_NUMBER = _bytes(texts.WHICH_NUMBER)


def tunnel_line(slot, name):
    return lines(texts.tunnel_row(slot, _text(name)))


def tunnels(*names, choice=None):
    """MOVE's list of the caverns its tunnels lead to, and the number typed
    at WHICH NUMBER when `choice` is given."""
    if not names:
        return TUNNELS_HEAD + NO_EXITS
    listed = TUNNELS_HEAD + b"".join(tunnel_line(n, name) for n, name in enumerate(names, 1)) + EOL
    if choice is None:
        return listed
    return listed + WHICH_NUMBER + typed(choice)


BUILD_NAME_QUESTION = lines(texts.BUILD_NAME_QUESTION)
BUILD_CREATOR_QUESTION = _bytes(texts.BUILD_CREATOR_QUESTION)
BUILD_WORKS = lines(*texts.BUILD_WORKS)
BUILD_DONE = lines(*texts.BUILD_DONE)
NO_ROCK = lines(*texts.NO_ROCK)
SIX_TUNNELS_HERE = lines(*texts.SIX_TUNNELS_HERE)


def build(name, creator):
    """BUILD's questions answered, its work and its success."""
    return (BUILD_NAME_QUESTION + entry(name) + BUILD_CREATOR_QUESTION + typed(creator)
            + BUILD_WORKS + BUILD_DONE)


DIG_QUESTION = lines(*texts.DIG_QUESTION) + LINE_PROMPT
DIG_WORKS = lines(*texts.DIG_WORKS)
DIG_DONE = lines(*texts.DIG_DONE)
NAME_NOT_FOUND = lines(*texts.NAME_NOT_FOUND)


def target_full(name):
    return lines(*texts.target_full(name))


def dig(wanted):
    """DIG's question answered, its work and its success."""
    return DIG_QUESTION + typed(wanted) + DIG_WORKS + DIG_DONE


# The console's own, as they stand in its output.
REDO = _bytes(texts.REDO)
BREAK = _bytes(texts.BREAK)
HIT_ANY_KEY = _bytes(texts.HIT_ANY_KEY)


def failure(message):
    """The failure report on redirected output: a line end, the message, a
    line end."""
    return EOL + _bytes(message) + EOL


INPUT_ENDED = failure(texts.INPUT_ENDED)
