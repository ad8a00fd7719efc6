// WRITE: entries fill the wall from its first empty line, scroll a full
// wall, and reach the file once, when the command ends.
#include "commands/visit_harness.h"

namespace {

using namespace harness;

// Cavern 1 has a tunnel to cavern 2 so that a MOVE there and back shows the
// wall again; its name, tunnel and creator must come back unchanged.
Cavern hall(std::vector<std::string> wall) { return {"HALL", {2}, "ANN", std::move(wall)}; }
// Its one tunnel leads back to cavern 1, so neither MOVE of a round trip asks for a number.
const Cavern kNook{"NOOK", {1}, "BOB", {}};

std::string hallWorld(std::vector<std::string> wall) { return world({{1, hall(std::move(wall))}, {2, kNook}}); }

struct WriteCase {
  const char* what;
  std::vector<std::string> wallBefore;
  std::vector<std::string> shownBefore;  // the wall as the first view shows it
  // END is part of the answers where it is needed; the case with seven entries has none, because
  // WRITE stops by itself after the seventh.
  std::vector<std::string> typed;     // the answers after the word WRITE
  std::string dialogue;               // what WRITE shows after its header
  std::vector<std::string> wallAfter; // all seven lines as stored
};

TEST(Write, StoresEntriesAndWritesTheCavernOnce) {
  const std::string l57(57, 'x');
  const std::string l56(56, 'y');
  const WriteCase cases[] = {
      {"A and B on an empty wall", {}, {}, {"A", "B", "END"}, entry("A") + entry("B") + entry("END"), {"A", "B"}},
      {"END first changes nothing", {"OLD"}, {"OLD"}, {"END"}, entry("END"), {"OLD"}},
      {"seven entries, no eighth prompt",
       {},
       {},
       {"1", "2", "3", "4", "5", "6", "7"},
       entry("1") + entry("2") + entry("3") + entry("4") + entry("5") + entry("6") + entry("7"),
       {"1", "2", "3", "4", "5", "6", "7"}},
      {"only the exact END ends it",
       {},
       {},
       {"end", "End", "ENDS", "END IT", "  END  "},
       entry("end") + entry("End") + entry("ENDS") + entry("END IT") + entry("  END  "),
       {"end", "End", "ENDS", "END IT"}},
      {"a full wall L1..L7 scrolls for P and Q",
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7"},
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7"},
       {"P", "Q", "END"},
       entry("P") + entry("Q") + entry("END"),
       {"L3", "L4", "L5", "L6", "L7", "P", "Q"}},
      {"from line 6, five entries fill two and scroll three",
       {"O1", "O2", "O3", "O4", "O5"},
       {"O1", "O2", "O3", "O4", "O5"},
       {"a", "b", "c", "d", "e", "END"},
       entry("a") + entry("b") + entry("c") + entry("d") + entry("e") + entry("END"),
       {"O4", "O5", "a", "b", "c", "d", "e"}},
      {"an empty entry on a full wall empties line 7",
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7"},
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7"},
       {"", "END"},
       entry("") + entry("END"),
       {"L2", "L3", "L4", "L5", "L6", "L7", ""}},
      {"56 characters are stored, 57 asked again",
       {},
       {},
       {l57, l56, "END"},
       entry(l57) + lines({"I'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.", "TRY AGAIN"}) + entry(l56) + entry("END"),
       {l56}},
      {"a comma only between double quotes",
       {},
       {},
       {"HI, THERE", "\"HI, THERE\"", "END"},
       lines({"? HI, THERE", "", "Redo from start"}) + entry("\"HI, THERE\"") + entry("END"),
       {"HI, THERE"}},
      {"blanks are kept inside, dropped outside",
       {},
       {},
       {"  TWO  WORDS  ", "END"},
       entry("  TWO  WORDS  ") + entry("END"),
       {"TWO  WORDS"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRun visit(hallWorld(c.wallBefore));
    visit.answer("N");
    visit.answer("WRITE");
    for (const std::string& t : c.typed) visit.answer(t);
    // This also checks where WRITE stops: an eighth prompt after seven entries would take OUT as a
    // wall line, and the farewell would be missing.
    visit.answer("OUT");

    EXPECT_EQ(visit.run(), welcome() + viewOf("HALL", "ANN", c.shownBefore) + prompt("WRITE") + writeHeader() + c.dialogue + out());

    std::string expected = hallWorld(c.wallBefore);
    // Only cavern 1 is put again, over the image the visit started from, so cavern 2 has to come
    // through unchanged too.
    putCavern(expected, 1, hall(c.wallAfter));
    EXPECT_TRUE(sameImage(expected, visit.file()));
    // One writeCavern, in one pwrite, nothing before the entries ended.
    EXPECT_EQ(visit.calls.writes.size(), 1u);
  }
}

TEST(Write, EndFirstInANewWorldWritesCavernOneWhole) {
  VisitRun visit("", /*exists=*/false);
  visit.answers({"N", "WRITE", "END", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("", "") + prompt("WRITE") + writeHeader() + entry("END") + out());
  // Fifteen records of 128 bytes, the last one written only as far as its two length bytes: 14 *
  // 128 + 2 = 1794.
  ASSERT_EQ(visit.file().size(), 1794u);
  std::string expected;
  putCavern(expected, 1, {});
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Write, HelloInANewWorldLaysOutCavernOne) {
  VisitRun visit("", false);
  visit.answers({"N", "WRITE", "HELLO", "END", "OUT"});
  visit.run();
  const std::string& f = visit.file();
  ASSERT_EQ(f.size(), 1794u);
  // The length is passed to std::string because a literal alone would end at its first zero byte.
  EXPECT_EQ(f.substr(0, 2), std::string("\0\0", 2));
  // The six tunnel slots are records 2 to 7, each an empty four-byte number.
  for (size_t r = 1; r <= 6; ++r) EXPECT_EQ(f.substr(r * 128, 4), std::string(4, '\0')) << "tunnel record " << r + 1;
  EXPECT_EQ(f.substr(7 * 128, 2), std::string("\0\0", 2));
  // Record 9 is the first wall line: a two-byte length, low byte first, then the text.
  EXPECT_EQ(f.substr(8 * 128, 7), std::string("\x05\x00HELLO", 7));
  for (size_t r = 9; r <= 14; ++r) EXPECT_EQ(f.substr(r * 128, 2), std::string("\0\0", 2)) << "wall record " << r + 1;
}

TEST(Write, TheNextViewShowsTheNewLines) {
  VisitRun visit(hallWorld({}));
  // The walk to NOOK and back brings up a new view of the wall between the two WRITEs.
  visit.answers({"N", "WRITE", "A", "B", "END", "MOVE", "MOVE", "WRITE", "C", "END", "OUT"});
  // After the view A and B, the next WRITE goes on at line 3.
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("WRITE") + writeHeader() + entry("A") + entry("B") +
                             entry("END") + prompt("MOVE") + tunnelList({"NOOK"}) + view("NOOK", "BOB") +
                             prompt("MOVE") + tunnelList({"HALL"}) + view("HALL", "ANN", {"A", "B"}) +
                             prompt("WRITE") + writeHeader() + entry("C") + entry("END") + out());
  std::string expected = hallWorld({});
  putCavern(expected, 1, hall({"A", "B", "C"}));
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Write, TwoWritesWithNoViewGoOnWhereTheFirstStopped) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"wall with room", {"O1"}, {"O1", "A", "B"}},
      // nextWallLine passed 8 in the first WRITE and keeps scrolling.
      {"full wall keeps scrolling", {"1", "2", "3", "4", "5", "6", "7"}, {"3", "4", "5", "6", "7", "A", "B"}},
      {"fills line 7, then scrolls", {"1", "2", "3", "4", "5", "6"}, {"2", "3", "4", "5", "6", "A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRun visit(hallWorld(c.before));
    visit.answers({"N", "WRITE", "A", "END", "WRITE", "B", "END", "OUT"});
    std::string transcript = visit.run();
    // Only the end of the transcript is compared, since the first view differs from case to case.
    EXPECT_NE(transcript.find(prompt("WRITE") + writeHeader() + entry("A") + entry("END") + prompt("WRITE") +
                              writeHeader() + entry("B") + entry("END") + out()),
              std::string::npos);
    std::string expected = hallWorld(c.before);
    putCavern(expected, 1, hall(c.after));
    EXPECT_TRUE(sameImage(expected, visit.file()));
  }
}

TEST(Write, AnEmptyFirstLineHidesTheRestUntilItIsFilledAgain) {
  VisitRun visit(hallWorld({}));
  visit.answers({"N", "WRITE", "", "X", "END", "MOVE", "MOVE", "WRITE", "Y", "END", "MOVE", "MOVE", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("WRITE") + writeHeader() + entry("") + entry("X") +
                             entry("END") + prompt("MOVE") + tunnelList({"NOOK"}) + view("NOOK", "BOB") +
                             prompt("MOVE") + tunnelList({"HALL"}) +
                             // Line 2 holds X, but an empty line 1 hides the wall.
                             view("HALL", "ANN") + prompt("WRITE") + writeHeader() + entry("Y") + entry("END") +
                             prompt("MOVE") + tunnelList({"NOOK"}) + view("NOOK", "BOB") + prompt("MOVE") +
                             tunnelList({"HALL"}) + view("HALL", "ANN", {"Y", "X"}) + out());
  std::string expected = hallWorld({});
  putCavern(expected, 1, hall({"Y", "X"}));
  EXPECT_TRUE(sameImage(expected, visit.file()));
}

TEST(Write, AShorterLineLeavesTheTailOfTheLongerOneInItsRecord) {
  VisitRun visit(hallWorld({"LONGER LINE", "2", "3", "4", "5", "6", "7"}));
  visit.answers({"N", "WRITE", "8", "END", "OUT"});
  // The entry 8 scrolls the full wall, so "2" replaces "LONGER LINE" in record 9. The length
  // becomes 1 and only the L is overwritten, leaving "ONGER LINE": 2 + 11 = 13 bytes in all. The
  // literal is split because a 2 straight after \x00 would be read as another hex digit.
  visit.run();
  // Record 9 now starts with the line "2"; behind it lie the old line's bytes.
  EXPECT_EQ(visit.file().substr(8 * 128, 13), std::string("\x01\x00" "2ONGER LINE", 13));
}

}  // namespace
