// The visit flow: the welcome, the introduction offer, the command prompt
// and OUT, as a visitor sees them through a pipe.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// The introduction, row by row, with its two pauses answered by ENTER.
std::string introduction() {
  return lines({"",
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
                "? ",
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
                "? "});
}

const std::string kHall = world({{1, {"HALL", {2}, "ANN", {"HI THERE"}}}, {2, {"NOOK", {1}, "BOB", {}}}});

TEST(IntroductionOffer, OnlyTheFourYesAnswersShowIt) {
  for (const std::string yes : {"Y", "YES", "y", "yes"}) {
    SCOPED_TRACE(yes);
    VisitRun visit(kHall);
    visit.answers({yes, "", "", "OUT"});
    EXPECT_EQ(visit.run(), welcome(yes) + introduction() + view("HALL", "ANN", {"HI THERE"}) + out());
  }
}

TEST(IntroductionOffer, AnyOtherAnswerGoesStraightToTheView) {
  for (const std::string other : {"N", "NO", "", "Yes", "yES", "YE", "YES PLEASE", "OK"}) {
    SCOPED_TRACE(other);
    VisitRun visit(kHall);
    visit.answers({other, "OUT"});
    EXPECT_EQ(visit.run(), welcome(other) + view("HALL", "ANN", {"HI THERE"}) + out());
  }
}

TEST(CommandPrompt, RefusesAnythingButTheExactCommandWords) {
  const std::string refusal =
      lines({"I'M SORRY, BUT THE ONLY WORDS I RECOGNIZE ARE", "  WRITE, MOVE, BUILD, DIG, OUT"});
  for (const std::string word : {"write", "Move", "bUILD", "dig", "out", "", "WRITES", "GO", "MOVE ON", "O UT"}) {
    SCOPED_TRACE(word);
    VisitRun visit(kHall);
    visit.answers({"N", word, "OUT"});
    // The cavern is not shown again after a refusal: the prompt follows.
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HI THERE"}) + prompt(word) + refusal + out());
    EXPECT_EQ(visit.file(), kHall);
    EXPECT_TRUE(visit.calls.writes.empty());
  }
}

TEST(CommandPrompt, BlanksAroundACommandWordAreDropped) {
  VisitRun visit(kHall);
  visit.answers({"N", "   MOVE  ", " OUT "});
  // The answer is echoed as typed, and taken without its blanks.
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HI THERE"}) + prompt("   MOVE  ") + tunnelList({"NOOK"}) +
                             view("NOOK", "BOB") + prompt(" OUT ") + farewell());
}

TEST(Out, FirstCommandLeavesAMissingFileCreatedEmpty) {
  VisitRun visit("", /*exists=*/false);
  visit.answers({"N", "OUT"});
  // A new world reads as a vacant cavern 1: an empty name and creator.
  EXPECT_EQ(visit.run(), welcome() + view("", "") + out());
  EXPECT_TRUE(visit.calls.exists);
  EXPECT_EQ(visit.file().size(), 0u);
  EXPECT_EQ(visit.calls.closes, 1);
}

TEST(Out, FirstCommandWritesNothingToAnExistingWorld) {
  VisitRun visit(kHall);
  visit.answers({"N", "OUT"});
  visit.run();
  EXPECT_EQ(visit.file(), kHall);
  EXPECT_TRUE(visit.calls.writes.empty());
}

TEST(View, ShowsTheWallDownToTheFirstEmptyLine) {
  struct Case {
    const char* what;
    std::vector<std::string> wall;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"line 1 empty hides the rest", {"", "TWO", "THREE"}, {}},
      {"lines 1 to 3, a gap, line 5", {"ONE", "TWO", "THREE", "", "FIVE"}, {"ONE", "TWO", "THREE"}},
      {"all seven", {"1", "2", "3", "4", "5", "6", "7"}, {"1", "2", "3", "4", "5", "6", "7"}},
      {"blanks count as written", {"   ", "X"}, {"   ", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRun visit(world({{1, {"C", {}, "D", c.wall}}}));
    visit.answers({"N", "OUT"});
    EXPECT_EQ(visit.run(), welcome() + viewOf("C", "D", c.shown) + out());
  }
}

TEST(Visit, InputEndingAtThePromptReportsIt) {
  VisitRun visit(kHall);
  visit.answers({"N"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HI THERE"}) +
                             lines({"", "WHAT WOULD YOU LIKE TO DO NEXT? ", "Input past end of file"}));
  EXPECT_EQ(visit.calls.closes, 1);
}

}  // namespace
