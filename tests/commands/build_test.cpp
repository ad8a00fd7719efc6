// BUILD and the free tunnel slot it shares with DIG: the new cavern in the
// first vacant slot above the current one, written before the current
// cavern; refusals that write nothing and leave BUILD free to try again.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// Expected both from cavern 50 and from a lower cavern with no vacant slot above it, so the two
// refusals must read the same.
const std::string kNoRock = lines({"THERE'S NO ROCK LEFT IN 'THE UNDERMOOT' TO BUILD", "NEW CAVERNS."});

// Follows one BUILD down to the bytes. The new cavern goes first so that a run ended between the
// two writes leaves a cavern nothing leads to, not a tunnel into a vacant slot.
TEST(Build, InANewWorldWritesCavernTwoThenCavernOne) {
  VisitRun visit("", false);
  // Each cavern has a single tunnel after the BUILD, so neither MOVE is asked for a number and no
  // answer is queued for one.
  visit.answers({"N", "BUILD", "HALL", "ME", "MOVE", "MOVE", "OUT"});
  size_t sizeAfterFirstCavern = 0;
  // The final length is 3,714 whichever cavern is written first, so the order shows only in the
  // length after write 1: cavern 1 first would give 1,794.
  visit.calls.afterWrite = [&](int n) {
    if (n == 1) sizeAfterFirstCavern = visit.calls.contents.size();
  };
  EXPECT_EQ(visit.run(), welcome() + view("", "") + prompt("BUILD") + buildDialogue("HALL", "ME") + buildDone() +
                             prompt("MOVE") + tunnelList({"HALL"}) + view("HALL", "ME") + prompt("MOVE") +
                             tunnelList({""}) + view("", "") + out());
  // The new cavern went first: the file reached 3,714 bytes at once.
  EXPECT_EQ(sizeAfterFirstCavern, 3714u);
  // ASSERT, since substr throws when its start lies past the end of a shorter file.
  ASSERT_EQ(visit.file().size(), 3714u);
  // Tunnel 1 of cavern 2 is its second record: 1920 + 128 = 2048. The bytes are 1.0, low byte
  // first, the way back to cavern 1. The length 4 is given because the text would otherwise end at
  // its first zero byte.
  EXPECT_EQ(visit.file().substr(2048, 4), std::string("\x00\x00\x80\x3F", 4));
  // Tunnel 1 of cavern 1, at 0 + 128, holds 2.0, the number of the new cavern.
  EXPECT_EQ(visit.file().substr(128, 4), std::string("\x00\x00\x00\x40", 4));
  std::string expected;
  putCavern(expected, 2, {"HALL", {1}, "ME", {}});
  putCavern(expected, 1, {"", {2}, "", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
  // One pwrite per cavern, each from its name to the end of its last line.
  ASSERT_EQ(visit.calls.writes.size(), 2u);
  EXPECT_EQ(visit.calls.writes[0].offset, 1920);
  EXPECT_EQ(visit.calls.writes[0].size, 1794u);
  EXPECT_EQ(visit.calls.writes[1].offset, 0);
  EXPECT_EQ(visit.calls.writes[1].size, 1794u);
}

TEST(Build, TakesTheFirstVacantSlotAboveTheCurrentCavern) {
  // Caverns 1 to 10 are used; BUILD from cavern 3 takes 11, whatever it
  // held: tunnel 1 alone decides that it is vacant, and it is written whole.
  std::string image;
  putCavern(image, 1, {"ONE", {3}, "A", {}});
  putCavern(image, 2, {"TWO", {1}, "A", {}});
  putCavern(image, 3, {"THREE", {1, 5}, "A", {"OLD WALL"}});
  for (int n = 4; n <= 10; ++n) putCavern(image, n, {"USED", {1}, "A", {}});
  // The nonzero tunnels 2 and 3, the old texts and the wall lines are traps: a search that looked
  // at more than tunnel 1 would pass this cavern over.
  putCavern(image, 11, {"FORMER GLORY", {0, 4, 5}, "SOMEBODY LONG", {"GONE 1", "GONE 2"}});
  // A used cavern above the gap, so that 11 is not simply the slot after the last used one.
  putCavern(image, 12, {"ABOVE", {1}, "A", {}});
  VisitRun visit(image);
  // The first MOVE has one way to go and asks nothing. After the BUILD cavern 3 has three tunnels,
  // and the answer 3 picks the last of them, cavern 11.
  visit.answers({"N", "MOVE", "BUILD", "NEW", "BO", "MOVE", "3", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("ONE", "A") + prompt("MOVE") + tunnelList({"THREE"}) +
                             view("THREE", "A", {"OLD WALL"}) + prompt("BUILD") + buildDialogue("NEW", "BO") +
                             buildDone() + prompt("MOVE") + tunnelList({"ONE", "USED", "NEW"}) +
                             lines({"WHICH NUMBER? 3"}) + view("NEW", "BO") + out());
  // Starts from the old image, not from an empty one, because a write keeps what lies behind each
  // item.
  std::string expected = image;
  putCavern(expected, 11, {"NEW", {3}, "BO", {}});
  putCavern(expected, 3, {"THREE", {1, 5, 11}, "A", {"OLD WALL"}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
  // Behind the shorter texts the old bytes stay: "NEW" over "FORMER GLORY".
  EXPECT_EQ(visit.file().substr(10 * 1920, 14), std::string("\x03\x00NEWMER GLORY", 14));
}

// A refused answer repeats its own question and does not end the BUILD: 57 letters fail as a name,
// 21 and 22 as a creator, and exactly 20 pass. The dialogue is spelled out here because of these
// repeats.
TEST(Build, TheCreatorHasTwentyLettersAtMost) {
  const std::string twenty(20, 'C');
  VisitRun visit("", false);
  visit.answers({"N", "BUILD", std::string(57, 'n'), "", twenty + "X", twenty + "XY", twenty, "OUT"});
  EXPECT_EQ(visit.run(),
            welcome() + view("", "") + prompt("BUILD") +
                lines({"WHAT WILL THE NAME OF THE NEW CAVERN BE?", "? " + std::string(57, 'n'), "",
                       "I'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.", "TRY AGAIN", "? ", "",
                       "AND YOUR NAME IS? " + twenty + "X", "I CAN ONLY TAKE UP TO 20 LETTERS", "? " + twenty + "XY",
                       "I CAN ONLY TAKE UP TO 20 LETTERS", "? " + twenty,
                       "STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING", "TO WORK.", "",
                       "RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER"}) +
                buildDone() + out());
  // An empty name is taken as it is.
  std::string expected;
  // The creator is stored with its full 20 letters, and nothing of the refused answers reaches the
  // file.
  putCavern(expected, 2, {"", {1}, twenty, {}});
  putCavern(expected, 1, {"", {2}, "", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Build, EmptyNameAndCreatorAndAnExistingNameAreAccepted) {
  const std::string image = world({{1, {"HALL", {2}, "ANN", {}}}, {2, {"HALL", {1}, "BOB", {}}}});
  VisitRun visit(image);
  // The two empty answers are the name and the creator. Cavern 1 then has two tunnels, so MOVE
  // asks, and 2 leads to the new cavern 3, listed with an empty name.
  visit.answers({"N", "BUILD", "", "", "MOVE", "2", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("BUILD") + buildDialogue("", "") + buildDone() +
                             prompt("MOVE") + tunnelList({"HALL", ""}) + lines({"WHICH NUMBER? 2"}) + view("", "") +
                             out());
  std::string expected = image;
  putCavern(expected, 3, {"", {1}, "", {}});
  putCavern(expected, 1, {"HALL", {2, 3}, "ANN", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Build, OncePerVisitAlsoAfterMoveAndWithSixTunnels) {
  // Cavern 1 has five tunnels; the BUILD fills its sixth slot. The second
  // BUILD there and the third in the new cavern meet the once-per-visit
  // refusal before anything else.
  std::string image;
  putCavern(image, 1, {"HUB", {2, 2, 2, 2, 2}, "ANN", {}});
  putCavern(image, 2, {"SIDE", {1}, "BOB", {}});
  VisitRun visit(image);
  visit.answers({"N", "BUILD", "TOP", "ME", "BUILD", "MOVE", "6", "BUILD", "OUT"});
  const std::string once = lines({"ONLY ONE 'BUILD' PER VISIT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("BUILD") + buildDialogue("TOP", "ME") + buildDone() +
                             prompt("BUILD") + once + prompt("MOVE") +
                             tunnelList({"SIDE", "SIDE", "SIDE", "SIDE", "SIDE", "TOP"}) +
                             lines({"WHICH NUMBER? 6"}) + view("TOP", "ME") + prompt("BUILD") + once + out());
  std::string expected = image;
  putCavern(expected, 3, {"TOP", {1}, "ME", {}});
  putCavern(expected, 1, {"HUB", {2, 2, 2, 2, 2, 3}, "ANN", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
  // Cavern 3 crosses a page boundary: it comes into being in two writes.
  EXPECT_EQ(visit.calls.writes.size(), 3u);
}

// Covers the limit at both ends: a full current cavern stops BUILD and DIG before their first
// question, while a full target stops DIG only once it has been named.
TEST(FreeTunnelSlot, SixTunnelsRefuseBuildAndDigAskingNothing) {
  std::string image;
  putCavern(image, 1, {"HUB", {2, 2, 2, 2, 2, 2}, "ANN", {}});
  putCavern(image, 2, {"SIDE", {1}, "BOB", {}});
  VisitRun visit(image);
  // After the refusals neither flag is set: both work from cavern 2.
  visit.answers({"N", "BUILD", "DIG", "MOVE", "1", "BUILD", "NEW", "ME", "DIG", "HUB", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("BUILD") + sixTunnels() + prompt("DIG") +
                             sixTunnels() + prompt("MOVE") + tunnelList({"SIDE", "SIDE", "SIDE", "SIDE", "SIDE", "SIDE"}) +
                             lines({"WHICH NUMBER? 1"}) + view("SIDE", "BOB") + prompt("BUILD") +
                             buildDialogue("NEW", "ME") + buildDone() + prompt("DIG") + digQuestion("HUB") +
                             lines({"JUST CHECKED WITH THE MINERS STANDING BY IN", "'HUB'",
                                    "THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT",
                                    "FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY",
                                    "SPACE LEFT FOR GRAFFITI!"}) +
                             out());
  // Cavern 1 stays as it was and cavern 2 gains only tunnel 3, from the BUILD, so the DIG refused
  // at HUB left no tunnel at either end.
  std::string expected = image;
  putCavern(expected, 3, {"NEW", {2}, "ME", {}});
  putCavern(expected, 2, {"SIDE", {1, 3}, "BOB", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(FreeTunnelSlot, FiveTunnelsGiveSlotSixAndAGapIsFilledFirst) {
  struct Case {
    std::vector<float> before;
    std::vector<float> after;
  };
  // Cavern 2 is used, so the new cavern is 3 in each case, and the 3 in the second list marks the
  // slot that was taken.
  const Case cases[] = {
      {{}, {3}},
      {{2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 3}},
      // A damaged list with a hole: the first slot holding 0 wins.
      {{2, 0, 2}, {2, 3, 2}},
  };
  // A fresh visit per case, because a visit allows one BUILD only.
  for (const Case& c : cases) {
    std::string image;
    putCavern(image, 1, {"HUB", c.before, "ANN", {}});
    putCavern(image, 2, {"SIDE", {1}, "BOB", {}});
    VisitRun visit(image);
    visit.answers({"N", "BUILD", "NEW", "ME", "OUT"});
    // The transcript is dropped: the slot chosen is judged by the file alone.
    visit.run();
    std::string expected = image;
    putCavern(expected, 3, {"NEW", {1}, "ME", {}});
    putCavern(expected, 1, {"HUB", c.after, "ANN", {}});
    // The cases have 0, 5 and 3 entries before, so the count in the message tells which one
    // failed.
    EXPECT_TRUE(sameImage(expected, visit.file())) << c.before.size() << " tunnels before";
  }
}

TEST(Build, NoRockAboveTheCurrentCavern) {
  // Cavern 50 never looks at any slot; from cavern 3, with the only vacant
  // slot (2) below it, none qualifies. Either way nothing is written and a
  // BUILD from cavern 1 still works afterwards.
  std::string image;
  // Cavern 2 is left out of the image and is the only vacant slot. Tunnel 2 leads to cavern 50 and
  // tunnel 1 to cavern 3, the two places where BUILD must fail.
  putCavern(image, 1, {"ONE", {3, 50}, "A", {}});
  putCavern(image, 3, {"THREE", {1}, "A", {}});
  for (int n = 4; n <= 50; ++n) putCavern(image, n, {"N", {1}, "A", {}});
  VisitRun visit(image);
  // The route is 1, 50, 1, 3, 1, with a BUILD in 50, in 3 and at the end in 1. The caverns with
  // one tunnel need no number after MOVE.
  visit.answers({"N", "MOVE", "2", "BUILD", "MOVE", "MOVE", "1", "BUILD", "MOVE", "BUILD", "LOW", "ME", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("ONE", "A") + prompt("MOVE") + tunnelList({"THREE", "N"}) +
                             lines({"WHICH NUMBER? 2"}) + view("N", "A") + prompt("BUILD") + kNoRock +
                             prompt("MOVE") + tunnelList({"ONE"}) + view("ONE", "A") + prompt("MOVE") +
                             tunnelList({"THREE", "N"}) + lines({"WHICH NUMBER? 1"}) + view("THREE", "A") +
                             prompt("BUILD") + kNoRock + prompt("MOVE") + tunnelList({"ONE"}) + view("ONE", "A") +
                             prompt("BUILD") + buildDialogue("LOW", "ME") + buildDone() + out());
  // From cavern 1 the search reaches slot 2, and its number goes into the third tunnel, behind 3
  // and 50.
  std::string expected = image;
  putCavern(expected, 2, {"LOW", {1}, "ME", {}});
  putCavern(expected, 1, {"ONE", {3, 50, 2}, "A", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
  // Two writes for three BUILDs: the refusals wrote nothing, not even bytes equal to the old ones,
  // which comparing images would miss.
  EXPECT_EQ(visit.calls.writes.size(), 2u);
}

TEST(Build, InCavernFiftyReadsNothing) {
  std::string image;
  putCavern(image, 1, {"ONE", {50}, "A", {}});
  putCavern(image, 50, {"LAST", {1}, "A", {}});
  // Runs one visit on its own copy of the world and gives its number of reads with its transcript.
  // The check inside is an EXPECT because a gtest ASSERT cannot be used in a function that returns
  // a value.
  auto readsOf = [&](std::initializer_list<std::string> answers) {
    VisitRun visit(image);
    visit.answers(answers);
    std::string transcript = visit.run();
    EXPECT_TRUE(sameImage(image, visit.file()));
    return std::make_pair(visit.calls.reads.size(), transcript);
  };
  auto [withoutBuild, plain] = readsOf({"N", "MOVE", "OUT"});
  auto [withBuild, built] = readsOf({"N", "MOVE", "BUILD", "OUT"});
  // The two visits differ only in the BUILD, so equal counts mean that it read nothing, whatever
  // number of reads the rest of a visit takes.
  EXPECT_EQ(withBuild, withoutBuild);
  EXPECT_EQ(built, welcome() + view("ONE", "A") + prompt("MOVE") + tunnelList({"LAST"}) + view("LAST", "A") +
                       prompt("BUILD") + kNoRock + out());
}

}  // namespace
