// DIG: the search by exact name, its refusals, and the tunnel each way,
// written current cavern first.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// Refuses a DIG whose search ends at the cavern the visitor stands in. In a new world the vacant
// cavern 1 has an empty name, so an empty answer gets this refusal too.
const std::string kSame = lines({"HEY - IT WOULD BE SILLY TO CONNECT THIS CAVERN WITH ITSELF!"});
// In the expected dialogues this follows the DIG prompt directly, with no name question between
// them: a refused second DIG takes no further answer from the input.
const std::string kOnce = lines({"ONLY ONE 'DIG' PER VISIT"});

// Holds for names short enough to leave room for both apostrophes on one screen line. The
// long-name test further down spells out its own wrapped text instead.
std::string targetFull(const std::string& wanted) {
  return lines({"JUST CHECKED WITH THE MINERS STANDING BY IN", "'" + wanted + "'",
                "THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT",
                "FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY", "SPACE LEFT FOR GRAFFITI!"});
}

// A small world: 1 HALL -> 2 CELLAR, 1 -> 3 ATTIC, 4 FULL with six tunnels,
// 5 is vacant. Walls and creators must come back unchanged.
std::string fourCaverns() {
  // No tunnel leads to cavern 4, so only the search by name reaches it. Vacant cavern 5 is where
  // that search stops.
  return world({{1, {"HALL", {2, 3}, "ANN", {"HALL WALL"}}},
                {2, {"CELLAR", {1}, "BOB", {"DAMP", "DARK"}}},
                {3, {"ATTIC", {1}, "CY", {}}},
                {4, {"FULL", {1, 2, 3, 1, 2, 3}, "DI", {"CROWDED"}}}});
}

// Each case runs two DIGs in one visit. Comparing the whole transcript and the whole file shows
// that the first changed nothing and that the second was still allowed.
TEST(Dig, RefusalsWriteNothingAndLeaveDigFree) {
  struct Case {
    const char* what;
    std::string wanted;
    std::string refusal;
  };
  // The near misses cover both directions of an inexact match: CELLARS would pass a test that
  // compares only the stored name's length, and CELLAT one that stops before the last letter. HALL
  // and FULL are found by name and refused afterwards, each for its own reason.
  const Case cases[] = {
      {"case differs", "cellar", digNotFound()},
      {"an inner blank", "CEL LAR", digNotFound()},
      {"one letter", "CELLAT", digNotFound()},
      {"a trailing letter", "CELLARS", digNotFound()},
      {"past the first vacant slot", "GHOST", digNotFound()},
      {"the current cavern", "HALL", kSame},
      {"a target with six tunnels", "FULL", targetFull("FULL")},
  };
  // Image and visit are made anew for each case, because the DIG to ATTIC uses up the visit's one
  // DIG and changes the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = fourCaverns();
    putCavern(image, 6, {"GHOST", {1}, "", {}});  // behind vacant 5: never found
    VisitRun visit(image);
    // The refusal leaves the flag clear: a DIG to ATTIC follows at once.
    visit.answers({"N", "DIG", c.wanted, "DIG", "ATTIC", "OUT"});
    std::string transcript = visit.run();
    EXPECT_EQ(transcript, welcome() + view("HALL", "ANN", {"HALL WALL"}) + prompt("DIG") + digQuestion(c.wanted) +
                              c.refusal + prompt("DIG") + digQuestion("ATTIC") + digWork() + digDone() + out());
    // Only the DIG to ATTIC wrote: cavern 1, then cavern 3.
    EXPECT_EQ(visit.calls.writes.size(), 2u);
    // HALL already leads to ATTIC, and the new tunnel is appended all the same: {2, 3} becomes {2,
    // 3, 3}, and ATTIC's {1} becomes {1, 1}. GHOST in slot 6 must come through untouched.
    std::string expected = image;
    putCavern(expected, 1, {"HALL", {2, 3, 3}, "ANN", {"HALL WALL"}});
    putCavern(expected, 3, {"ATTIC", {1, 1}, "CY", {}});
    EXPECT_TRUE(sameImage(expected, visit.file()));
  }
}

// The dig starts from cavern 2, so code that took cavern 1 for the current one would fail here.
// The two moves afterwards walk the new tunnel there and back, which shows that the records can be
// used as well as compared.
TEST(Dig, LinksBothCavernsCurrentFirstAndChangesNothingElse) {
  const std::string image = fourCaverns();
  VisitRun visit(image);
  // MOVE 1 goes from HALL to CELLAR. After the DIG, CELLAR holds {1, 3} and ATTIC {1, 2}, so MOVE
  // 2 leads to ATTIC and the next MOVE 2 back to CELLAR.
  visit.answers({"N", "MOVE", "1", "DIG", "ATTIC", "MOVE", "2", "MOVE", "2", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HALL WALL"}) + prompt("MOVE") +
                             tunnelList({"CELLAR", "ATTIC"}) + lines({"WHICH NUMBER? 1"}) +
                             view("CELLAR", "BOB", {"DAMP", "DARK"}) + prompt("DIG") + digQuestion("ATTIC") +
                             digWork() + digDone() +
                             // The tunnel is in cavern 2's slot 2 ...
                             prompt("MOVE") + tunnelList({"HALL", "ATTIC"}) + lines({"WHICH NUMBER? 2"}) +
                             view("ATTIC", "CY") +
                             // ... and the way back in cavern 3's slot 2.
                             prompt("MOVE") + tunnelList({"HALL", "CELLAR"}) + lines({"WHICH NUMBER? 2"}) +
                             view("CELLAR", "BOB", {"DAMP", "DARK"}) + out());
  std::string expected = image;
  putCavern(expected, 2, {"CELLAR", {1, 3}, "BOB", {"DAMP", "DARK"}});
  putCavern(expected, 3, {"ATTIC", {1, 2}, "CY", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
  // The assertion ends the test here if the count is wrong, since the lines below index both
  // entries.
  ASSERT_EQ(visit.calls.writes.size(), 2u);
  // A cavern takes 1920 bytes, so cavern n starts at (n - 1) * 1920: cavern 2 at 1920 and cavern 3
  // at 3840.
  EXPECT_EQ(visit.calls.writes[0].offset, 1920);      // cavern 2 first
  EXPECT_EQ(visit.calls.writes[1].offset, 2 * 1920);  // then cavern 3
}

// At the second DIG both refusals would apply, as HUB is full by then, so the order of the two
// checks shows. At the third, FAR has just two tunnels and only the flag kept across MOVE can
// refuse.
TEST(Dig, OncePerVisitAlsoAfterMoveAndWithSixTunnels) {
  // Cavern 1 has five tunnels; the DIG fills its sixth. A second DIG here
  // and a third after MOVE get the once-per-visit refusal, not the
  // six-tunnel one.
  std::string image = world({{1, {"HUB", {2, 2, 2, 2, 2}, "ANN", {}}},
                             {2, {"SIDE", {1, 1, 1, 1, 1}, "BOB", {}}},
                             {3, {"FAR", {2}, "CY", {}}}});
  VisitRun visit(image);
  // The second and third DIG have no name after them. If either asked for one, it would swallow
  // the next command word and the rest of the dialogue would shift.
  visit.answers({"N", "DIG", "FAR", "DIG", "MOVE", "6", "DIG", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("DIG") + digQuestion("FAR") + digWork() +
                             digDone() + prompt("DIG") + kOnce + prompt("MOVE") +
                             tunnelList({"SIDE", "SIDE", "SIDE", "SIDE", "SIDE", "FAR"}) +
                             lines({"WHICH NUMBER? 6"}) + view("FAR", "CY") + prompt("DIG") + kOnce + out());
  std::string expected = image;
  putCavern(expected, 1, {"HUB", {2, 2, 2, 2, 2, 3}, "ANN", {}});
  putCavern(expected, 3, {"FAR", {2, 1}, "CY", {}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

// The search starts at cavern 1 wherever the visitor stands and stops at the first match, so the
// higher TWIN is never the target.
TEST(Dig, TheLowerNumberedOfTwoNamesIsTheTarget) {
  // Caverns 2 and 3 are both named TWIN; the visitor digs from 1 or from 3.
  const std::string image = world({{1, {"HALL", {2, 3}, "ANN", {}}},
                                   {2, {"TWIN", {1}, "BOB", {}}},
                                   {3, {"TWIN", {1}, "CY", {}}},
                                   {4, {"TOWER", {3}, "DI", {}}}});
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    // The caverns the dig must change, with their full contents afterwards. Those not listed must
    // stay as they are in the image.
    std::vector<std::pair<int, Cavern>> changed;
  };
  const Case cases[] = {
      {"from cavern 1",
       {"N", "DIG", "TWIN", "OUT"},
       {{1, {"HALL", {2, 3, 2}, "ANN", {}}}, {2, {"TWIN", {1, 1}, "BOB", {}}}}},
      // From cavern 3 the lower TWIN is found, below the current cavern.
      {"from cavern 3",
       {"N", "MOVE", "2", "DIG", "TWIN", "OUT"},
       {{3, {"TWIN", {1, 2}, "CY", {}}}, {2, {"TWIN", {1, 3}, "BOB", {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRun visit(image);
    visit.answers(c.answers);
    std::string transcript = visit.run();
    // Only the end is compared, because the two cases take different ways to their DIG.
    EXPECT_TRUE(transcript.ends_with(prompt("DIG") + digQuestion("TWIN") + digWork() + digDone() + out()));
    std::string expected = image;
    for (const auto& [number, cavern] : c.changed) putCavern(expected, number, cavern);
    EXPECT_TRUE(sameImage(expected, visit.file()));
  }
}

// Cavern 3 would be a possible target, but the search has already stopped at cavern 2, where the
// visitor stands. The refusal does not make it look further.
TEST(Dig, FromTheLowerOfTwoNamesTheSameCavernRefusalWins) {
  const std::string image = world({{1, {"HALL", {2}, "ANN", {}}},
                                   {2, {"TWIN", {1, 3}, "BOB", {}}},
                                   {3, {"TWIN", {2}, "CY", {}}}});
  VisitRun visit(image);
  // HALL has a single tunnel, so MOVE follows it without asking for a number and the next answer
  // is already the DIG command.
  visit.answers({"N", "MOVE", "DIG", "TWIN", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("MOVE") + tunnelList({"TWIN"}) +
                             view("TWIN", "BOB") + prompt("DIG") + digQuestion("TWIN") + kSame + out());
  EXPECT_TRUE(sameImage(image, visit.file()));
  EXPECT_TRUE(visit.calls.writes.empty());
}

// Equal tunnels are kept and listed separately. With two of them MOVE asks for a number again,
// even though both lead to the same cavern.
TEST(Dig, ASecondTunnelToALinkedCavern) {
  const std::string image = world({{1, {"HALL", {2}, "ANN", {}}}, {2, {"NOOK", {1}, "BOB", {}}}});
  VisitRun visit(image);
  visit.answers({"N", "DIG", "NOOK", "MOVE", "2", "MOVE", "1", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("DIG") + digQuestion("NOOK") + digWork() +
                             digDone() + prompt("MOVE") + tunnelList({"NOOK", "NOOK"}) + lines({"WHICH NUMBER? 2"}) +
                             view("NOOK", "BOB") + prompt("MOVE") + tunnelList({"HALL", "HALL"}) +
                             lines({"WHICH NUMBER? 1"}) + view("HALL", "ANN") + out());
  std::string expected = world({{1, {"HALL", {2, 2}, "ANN", {}}}, {2, {"NOOK", {1, 1}, "BOB", {}}}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Dig, AnEmptyAnswerDigsIntoTheFirstVacantSlot) {
  // Cavern 3 was never written: it reads with an empty name, and the name
  // test comes before the end of the scan. Afterwards it is used: BUILD
  // passes over it, and the next empty answer finds it first.
  const std::string image = world({{1, {"HALL", {2}, "ANN", {}}}, {2, {"NOOK", {1}, "BOB", {"HI"}}}});
  VisitRun visit(image);
  visit.answers({"N", "MOVE", "DIG", "", "BUILD", "NEW", "ME", "MOVE", "2", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("MOVE") + tunnelList({"NOOK"}) +
                             view("NOOK", "BOB", {"HI"}) + prompt("DIG") + digQuestion("") + digWork() + digDone() +
                             prompt("BUILD") + buildDialogue("NEW", "ME") + buildDone() + prompt("MOVE") +
                             tunnelList({"HALL", "", "NEW"}) + lines({"WHICH NUMBER? 2"}) + view("", "") + out());
  // These steps follow the DIG and then the BUILD. The second entry for cavern 2 replaces the
  // first, leaving {1, 3, 4}. Cavern 3 still has no name or creator; its tunnel alone makes BUILD
  // take slot 4.
  std::string expected = image;
  putCavern(expected, 2, {"NOOK", {1, 3}, "BOB", {"HI"}});
  putCavern(expected, 3, {"", {2}, "", {}});
  putCavern(expected, 4, {"NEW", {2}, "ME", {}});
  putCavern(expected, 2, {"NOOK", {1, 3, 4}, "BOB", {"HI"}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

// Cavern 2 is in use but nameless, so it matches an empty answer before the scan gets to vacant
// slot 4. A dig into slot 4 would leave ATTIC with {1, 4} instead of {1, 2}.
TEST(Dig, AnEmptyAnswerFindsAnEmptyNameBeforeTheVacantSlot) {
  const std::string image = world({{1, {"HALL", {2, 3}, "ANN", {}}},
                                   {2, {"", {1}, "BOB", {"NAMELESS"}}},
                                   {3, {"ATTIC", {1}, "CY", {}}}});
  VisitRun visit(image);
  visit.answers({"N", "MOVE", "2", "DIG", "", "OUT"});
  visit.run();
  std::string expected = image;
  putCavern(expected, 3, {"ATTIC", {1, 2}, "CY", {}});
  putCavern(expected, 2, {"", {1, 3}, "BOB", {"NAMELESS"}});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

// Cavern 1 is vacant here and also the current one. ANYWHERE does not match its empty name and the
// scan ends there; the empty answer does match and meets the same-cavern refusal.
TEST(Dig, InANewWorldFindsNothingOrCavernOneItself) {
  struct Case {
    std::string wanted;
    std::string refusal;
  };
  const Case cases[] = {{"ANYWHERE", digNotFound()}, {"", kSame}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    VisitRun visit("", false);
    visit.answers({"N", "DIG", c.wanted, "OUT"});
    EXPECT_EQ(visit.run(), welcome() + view("", "") + prompt("DIG") + digQuestion(c.wanted) + c.refusal + out());
    // Searching reads past the end of an empty file, and that must not make it grow.
    EXPECT_EQ(visit.file().size(), 0u);
  }
}

TEST(Dig, TheWantedNameHasNoLengthLimitAndIsEchoedInTheRefusal) {
  std::string image = fourCaverns();
  // With the opening apostrophe, 79 letters make exactly 80 columns.
  const std::string longName(79, 'F');
  putCavern(image, 4, {longName, {1, 2, 3, 1, 2, 3}, "DI", {}});
  putCavern(image, 5, {"", {4}, "", {}});
  VisitRun visit(image);
  visit.answers({"N", "DIG", longName, "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"HALL WALL"}) + prompt("DIG") + digQuestion(longName) +
                             lines({"JUST CHECKED WITH THE MINERS STANDING BY IN"}) +
                             // "'" and 79 letters fill the line; the closing
                             // apostrophe is the piece that no longer fits.
                             "'" + longName + "\r\n'\r\n" +
                             lines({"THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT",
                                    "FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY",
                                    "SPACE LEFT FOR GRAFFITI!"}) +
                             out());
  EXPECT_TRUE(sameImage(image, visit.file()));
}

}  // namespace
