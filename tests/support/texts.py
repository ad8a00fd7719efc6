"""The program's own words, written out by hand as the visitor reads them:
each a row (a line without its line end) or a list of rows. A question that
waits on its row ends in the blank after its question mark.

Every end-to-end test takes the program's texts from here, so that a
change of a text is made in one place; transcripts.py puts them together
as the output of a run."""

WELCOME = ["WELCOME TO ... 'THE UNDERMOOT'", ""]
INTRODUCTION_OFFER = "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? "

# The introduction's two pages, each up to the pause that ends it.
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

# The prompt of the introduction's pauses and of every answer that is a
# line (a wall line, a cavern's name), alone on its row.
LINE_PROMPT = "? "

COMMAND_PROMPT = "WHAT WOULD YOU LIKE TO DO NEXT? "
UNKNOWN_COMMAND = ["I'M SORRY, BUT THE ONLY WORDS I RECOGNIZE ARE", "  WRITE, MOVE, BUILD, DIG, OUT"]

FAREWELL = [
    "",
    "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME",
    "",
    "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!",
    "",
]

# A view of a cavern.
NOW_IN = "YOU ARE NOW IN ..."
CREATED_BY = "WHICH WAS CREATED BY "
WALL_FOLLOWS = "THIS IS WRITTEN ON THE WALLS:"
EMPTY_WALLS = "THE WALLS ARE EMPTY HERE"


def view(name="", creator="", wall=()):
    """A whole view of a cavern: its two empty rows, the name, the creator
    and the wall lines shown (those above the first empty one)."""
    rows = ["", "", NOW_IN, "'%s'" % name, "", CREATED_BY + creator, ""]
    if not wall:
        return rows + [EMPTY_WALLS]
    return rows + [WALL_FOLLOWS, ""] + list(wall)


WRITE_HEAD = ["WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,", "TYPE THE WORD  END  .", ""]

TUNNELS_HEAD = "TUNNELS LEAD TO:"
NO_EXITS = "THERE ARE NO EXITS!"
WHICH_NUMBER = "WHICH NUMBER? "


def tunnel_row(slot, name):
    return " %d   '%s'" % (slot, name)


BUILD_NAME_QUESTION = "WHAT WILL THE NAME OF THE NEW CAVERN BE?"
BUILD_CREATOR_QUESTION = "AND YOUR NAME IS? "
CREATOR_TOO_LONG = "I CAN ONLY TAKE UP TO 20 LETTERS"
BUILD_WORKS = ["STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING", "TO WORK.", "",
               "RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER"]
BUILD_DONE = ["  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'",
              "YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE"]
ONLY_ONE_BUILD = "ONLY ONE 'BUILD' PER VISIT"
NO_ROCK = ["THERE'S NO ROCK LEFT IN 'THE UNDERMOOT' TO BUILD", "NEW CAVERNS."]

# BUILD's and DIG's refusal in a cavern that has six tunnels already.
SIX_TUNNELS_HERE = ["THIS CAVERN HAS SIX TUNNELS ALREADY; ANY MORE AND",
                    "THERE WON'T BE ROCK LEFT TO WRITE GRAFFITI ON!"]

DIG_QUESTION = ["THE MINERS ARE STANDING BY FOR DRILLING ...",
                "WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?"]
DIG_WORKS = ["OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.", "STAND CLEAR FOR FALLING ROCKS!!!!!!", "",
             "   RUMBLE   RUMBLE   RUMBLE"]
DIG_DONE = ["", "         ALL CLEAR"]
ONLY_ONE_DIG = "ONLY ONE 'DIG' PER VISIT"
NAME_NOT_FOUND = ["HMMM ... CAN'T FIND THAT NAME ON MY LIST",
                  "MAYBE YOU LEFT OUT SOME SPACES OR MISSED A LETTER -",
                  "I NEED TO HAVE THE NAME EXACTLY AS ITS TYPED OUT"]
DIG_TO_ITSELF = "HEY - IT WOULD BE SILLY TO CONNECT THIS CAVERN WITH ITSELF!"


def target_full(name):
    """DIG's refusal when the cavern to dig to has six tunnels."""
    return ["JUST CHECKED WITH THE MINERS STANDING BY IN", "'%s'" % name,
            "THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT",
            "FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY",
            "SPACE LEFT FOR GRAFFITI!"]


# The console's own: a number answer that is none, the break key, the key
# wait after a break or a failure on a terminal, and answers that ran out.
REDO = "Redo from start"
BREAK = "*Break*"
HIT_ANY_KEY = "Hit any key to return to system"
INPUT_ENDED = "Input past end of file"
