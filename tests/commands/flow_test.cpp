// The visit flow: the welcome, the introduction offer, the command prompt
// and OUT, as a visitor sees them through a pipe.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// Each cavern has one tunnel, so MOVE asks for no number. The constant also serves as the
// reference that the file is compared with after a run.
const std::string kHall = world({{1, {"HALL", {2}, "ANN", {"HI THERE"}}}, {2, {"NOOK", {1}, "BOB", {}}}});

TEST(IntroductionOffer, OnlyTheFourYesAnswersShowIt) {
  for (const std::string yes : {"Y", "YES", "y", "yes"}) {
    SCOPED_TRACE(yes);
    VisitRun visit(kHall);
    // The two empty answers are used up inside the introduction. Left over, they would reach the
    // command prompt and be refused there.
    visit.answers({yes, "", "", "OUT"});
    EXPECT_EQ(visit.run(), welcome(yes) + introduction() + view("HALL", "ANN", {"HI THERE"}) + out());
  }
}

TEST(IntroductionOffer, AnyOtherAnswerGoesStraightToTheView) {
  // Mixed case, a shortened word and extra words all count as no, and so does an empty answer. No
  // empty answers follow here, since nothing pauses.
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
  // Unlike the introduction offer, the prompt does not take lower case. A blank inside a word or a
  // second word after it is refused as well.
  for (const std::string word : {"write", "Move", "bUILD", "dig", "out", "", "WRITES", "GO", "MOVE ON", "O UT"}) {
    SCOPED_TRACE(word);
    VisitRun visit(kHall);
    visit.answers({"N", word, "OUT"});
    // The cavern is not shown again after a refusal: the prompt follows.
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HI THERE"}) + prompt(word) + refusal + out());
    EXPECT_TRUE(sameImage(kHall, visit.file()));
    EXPECT_TRUE(visit.calls.writes.empty());
  }
}

// The prompt for OUT is written out with its blanks because the echo keeps them.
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
  // The run began without a file, so this shows that opening the world creates it even when
  // nothing is written.
  EXPECT_TRUE(visit.calls.exists);
  EXPECT_EQ(visit.file().size(), 0u);
  EXPECT_EQ(visit.calls.closes, 1);
}

TEST(Out, FirstCommandWritesNothingToAnExistingWorld) {
  VisitRun visit(kHall);
  visit.answers({"N", "OUT"});
  visit.run();
  EXPECT_TRUE(sameImage(kHall, visit.file()));
  EXPECT_TRUE(visit.calls.writes.empty());
}

// The view stops at the first empty line, and later lines stay hidden though they are stored. A
// line of blanks is not empty and does not stop it.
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
    // This cavern has no tunnels; the view does not need any.
    VisitRun visit(world({{1, {"C", {}, "D", c.wall}}}));
    visit.answers({"N", "OUT"});
    EXPECT_EQ(visit.run(), welcome() + viewOf("C", "D", c.shown) + out());
  }
}

// No answer is left for the command prompt, so it stands with nothing echoed before the message.
// The file must still be closed, and only once.
TEST(Visit, InputEndingAtThePromptReportsIt) {
  VisitRun visit(kHall);
  visit.answers({"N"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HI THERE"}) +
                             prompt("") + lines({"Input past end of file"}));
  EXPECT_EQ(visit.calls.closes, 1);
}

}  // namespace
