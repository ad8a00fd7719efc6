"""One whole visit through the built program over pipes, introduction
included, compared line by line with what the visitor must read."""

import unittest

from undermoot import INTRODUCTION_FIRST_PAGE, INTRODUCTION_SECOND_PAGE, World, lines


def introduction(first_pause, second_pause):
    """The introduction, with what was typed at its two pauses."""
    return lines(*INTRODUCTION_FIRST_PAGE, "? " + first_pause,
                 *INTRODUCTION_SECOND_PAGE, "? " + second_pause)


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
