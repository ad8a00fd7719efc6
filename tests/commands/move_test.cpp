// MOVE: the numbered list of tunnels, the choice, and the view of the
// cavern reached; MOVE never writes to the file.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// Cavern 1 with tunnels to caverns 2 to 7, each named after its number.
std::string sixWays(std::vector<float> tunnelsOfOne) {
  std::string image;
  putCavern(image, 1, {"HUB", std::move(tunnelsOfOne), "ANN", {}});
  // The two empty entries make each cavern's number its own index: names[4] is FOUR.
  const char* names[] = {"", "", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN"};
  // Each has a wall line with its own name, so a view of the wrong cavern differs in two places.
  for (int n = 2; n <= 7; ++n) putCavern(image, n, {names[n], {1}, "BOB", {std::string("WALL OF ") + names[n]}});
  return image;
}

TEST(Move, WithNoExitsShowsTheSameCavernAgain) {
  const std::string image = world({{1, {"DEAD END", {}, "ANN", {"NO WAY"}}}});
  VisitRun visit(image);
  // No number follows MOVE in the script: a question here would take OUT as its answer and the
  // transcript would not match.
  visit.answers({"N", "MOVE", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("DEAD END", "ANN", {"NO WAY"}) + prompt("MOVE") +
                             lines({"TUNNELS LEAD TO:", "THERE ARE NO EXITS!"}) +
                             view("DEAD END", "ANN", {"NO WAY"}) + out());
  EXPECT_TRUE(sameImage(image, visit.file()));
}

TEST(Move, InANewWorldThereAreNoExits) {
  VisitRun visit("", false);
  visit.answers({"N", "MOVE", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("", "") + prompt("MOVE") +
                             lines({"TUNNELS LEAD TO:", "THERE ARE NO EXITS!"}) + view("", "") + out());
  EXPECT_EQ(visit.file().size(), 0u);
}

// Cavern 4 sits in slot 1, so reaching FOUR shows that the slot's content decides, not its
// position.
TEST(Move, ASingleTunnelIsTakenWithoutAQuestion) {
  VisitRun visit(sixWays({4}));
  visit.answers({"N", "MOVE", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("MOVE") + tunnelList({"FOUR"}) +
                             view("FOUR", "BOB", {"WALL OF FOUR"}) + out());
}

TEST(Move, ChoosesTheSlotByRoundingHalfToEven) {
  struct Case {
    std::vector<float> tunnels;
    std::string typed;
    const char* reached;
  };
  // The typed number picks a slot, and the slot holds the cavern. With {2, 3, 4}, both 1.5 and 2.5
  // round to 2, and slot 2 holds cavern 3, THREE. Rounding half up would turn 2.5 into FOUR, and
  // cutting off the fraction would turn 1.5 into TWO. The case 3.5 rounds up to 4, the even
  // neighbour.
  const Case cases[] = {
      {{2, 3, 4}, "1", "TWO"},     {{2, 3, 4}, "3", "FOUR"},   {{2, 3, 4}, "2.5", "THREE"},
      {{2, 3, 4}, "2.6", "FOUR"},  {{2, 3, 4}, "1.4", "TWO"},  {{2, 3, 4}, "1.5", "THREE"},
      {{2, 3, 4, 5}, "3.5", "FIVE"}, {{2, 3}, " 2 ", "THREE"}, {{2, 3, 4}, "25E-1", "THREE"},
      {{2, 3, 4, 5, 6, 7}, "6", "SEVEN"}, {{7, 6, 5, 4, 3, 2}, "1", "SEVEN"},
  };
  const char* names[] = {"", "", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    VisitRun visit(sixWays(c.tunnels));
    visit.answers({"N", "MOVE", c.typed, "OUT"});
    std::string list = lines({"TUNNELS LEAD TO:"});
    // tunnelList takes an initializer_list, which cannot be built from a vector at run time, so
    // the same rows are put together here.
    for (size_t i = 0; i < c.tunnels.size(); ++i) {
      list += lines({" " + std::to_string(i + 1) + "   '" + names[static_cast<int>(c.tunnels[i])] + "'"});
    }
    list += lines({""});
    EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("MOVE") + list + lines({"WHICH NUMBER? " + c.typed}) +
                               view(c.reached, "BOB", {std::string("WALL OF ") + c.reached}) + out());
  }
}

TEST(Move, AsksAgainUntilTheNumberIsInRange) {
  VisitRun visit(sixWays({2, 3, 4}));
  // The range is tested before rounding: 0.9 would round to 1 and 3.1 to 3, both valid slots, yet
  // both are asked again. The list itself is shown only once.
  visit.answers({"N", "MOVE", "0", "-1", "0.9", "3.1", "4", "", "X", "3", "OUT"});
  EXPECT_EQ(visit.run(),
            welcome() + view("HUB", "ANN") + prompt("MOVE") + tunnelList({"TWO", "THREE", "FOUR"}) +
                lines({"WHICH NUMBER? 0", "WHICH NUMBER? -1", "WHICH NUMBER? 0.9", "WHICH NUMBER? 3.1",
                       "WHICH NUMBER? 4", "WHICH NUMBER? ",
                       // Not a number: the console refuses it, and the
                       // question is not repeated.
                       "WHICH NUMBER? X", "", "Redo from start", "? 3"}) +
                view("FOUR", "BOB", {"WALL OF FOUR"}) + out());
}

TEST(Move, ListsTwoTunnelsToTheSameCavernAndEmptyNames) {
  const std::string image = world({{1, {"HUB", {2, 3, 2}, "ANN", {}}}, {2, {"TWIN", {1}, "BOB", {}}},
                                   {3, {"", {1}, "", {}}}});
  VisitRun visit(image);
  // Slot 3 leads to TWIN just as slot 1 does. TWIN has one tunnel, so the second MOVE takes no
  // number, and the 2 answers the third MOVE, which ends in the cavern without a name.
  visit.answers({"N", "MOVE", "3", "MOVE", "MOVE", "2", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("MOVE") + tunnelList({"TWIN", "", "TWIN"}) +
                             lines({"WHICH NUMBER? 3"}) + view("TWIN", "BOB") + prompt("MOVE") +
                             tunnelList({"HUB"}) + view("HUB", "ANN") + prompt("MOVE") +
                             tunnelList({"TWIN", "", "TWIN"}) + lines({"WHICH NUMBER? 2"}) + view("", "") + out());
  EXPECT_TRUE(sameImage(image, visit.file()));
  // Equal contents alone would not reveal a write that stored the same bytes again.
  EXPECT_TRUE(visit.calls.writes.empty());
}

TEST(Move, TheListStopsAtTheFirstEmptySlot) {
  // A tunnel behind an empty slot is never listed nor reachable.
  VisitRun visit(sixWays({2, 0, 3}));
  // With slot 2 empty only one tunnel counts, so MOVE takes it without asking, although slot 3
  // holds a cavern.
  visit.answers({"N", "MOVE", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HUB", "ANN") + prompt("MOVE") + tunnelList({"TWO"}) +
                             view("TWO", "BOB", {"WALL OF TWO"}) + out());
}

}  // namespace
