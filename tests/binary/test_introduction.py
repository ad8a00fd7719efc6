"""One whole visit through the built program over pipes, introduction
included, compared line by line with what the visitor must read."""

import unittest

from undermoot import World, lines


def introduction(first_pause, second_pause):
    """The introduction, with what was typed at its two pauses."""
    return lines(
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
        "? " + first_pause,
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
        "? " + second_pause,
    )


class IntroductionVisit(unittest.TestCase):
    def test_a_whole_visit_with_the_introduction(self):
        with World() as world:
            # The two pauses take any answer; ENTER alone is the usual one.
            done = world.visit(b"yes\r\rgo on\rHELP\rMOVE\rOUT\r")
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, b"")
            expected = (
                lines("WELCOME TO ... 'THE UNDERMOOT'", "",
                      "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? yes")
                + introduction("", "go on")
                + lines("", "",
                        "YOU ARE NOW IN ...",
                        "''",
                        "",
                        "WHICH WAS CREATED BY ",
                        "",
                        "THE WALLS ARE EMPTY HERE",
                        "",
                        "WHAT WOULD YOU LIKE TO DO NEXT? HELP",
                        "I'M SORRY, BUT THE ONLY WORDS I RECOGNIZE ARE",
                        "  WRITE, MOVE, BUILD, DIG, OUT",
                        "",
                        "WHAT WOULD YOU LIKE TO DO NEXT? MOVE",
                        "TUNNELS LEAD TO:",
                        "THERE ARE NO EXITS!",
                        "",
                        "",
                        "YOU ARE NOW IN ...",
                        "''",
                        "",
                        "WHICH WAS CREATED BY ",
                        "",
                        "THE WALLS ARE EMPTY HERE",
                        "",
                        "WHAT WOULD YOU LIKE TO DO NEXT? OUT",
                        "",
                        "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME",
                        "",
                        "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!",
                        ""))
            self.assertEqual(done.stdout.decode("latin-1"), expected.decode("latin-1"))
            # Nothing was changed, so the new world's file stays empty.
            self.assertEqual(world.read(), b"")


if __name__ == "__main__":
    unittest.main()
