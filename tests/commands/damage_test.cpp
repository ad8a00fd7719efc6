// A damaged data file and a run broken off: damaged tunnels end the run
// with their message when they are used; a break or a termination never
// splits a command's writes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/visit_harness.h"

namespace {

using namespace harness;

// A tunnel that holds no cavern number of the world ends the run with its
// message as soon as MOVE asks for the name at its end, and nothing is read
// or written for it: a fraction would read and write records of other
// caverns, a number above 50 records far past the end of the world.
TEST(DamagedTunnel, EndsTheRunWhenMoveReadsItsName) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float tunnel;
    const char* message;
  };
  const Case cases[] = {
      {0.5F, "Bad record number"},  {2.4F, "Bad record number"},     {50.5F, "Bad record number"},
      {51, "Bad record number"},    {60, "Bad record number"},       {1e8F, "Bad record number"},
      {143165576.0F, "Bad record number"},  // held as 143165568: its first record still fits 32 bits
      {-1, "Bad record number"},    {1e30F, "Overflow"},             {3e9F, "Overflow"},
      {std::numeric_limits<float>::quiet_NaN(), "Overflow"},         {inf, "Overflow"},
      {-inf, "Overflow"},
  };
  for (const Case& c : cases) {
    for (int slot : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.tunnel) + " in tunnel " + std::to_string(slot));
      std::vector<float> tunnels = slot == 1 ? std::vector<float>{c.tunnel} : std::vector<float>{2, c.tunnel};
      const std::string image = world({{1, {"HALL", tunnels, "ANN", {}}}, {2, {"NOOK", {1}, "BOB", {}}},
                                       {3, {"SKEW", {1}, "ODD", {}}}});
      VisitRun visit(image);
      // WRITE does not use the damaged number as a cavern; MOVE does.
      visit.answers({"N", "WRITE", "END", "MOVE", "1", "OUT"});
      std::string listed = slot == 1 ? lines({"TUNNELS LEAD TO:", "", c.message})
                                     : lines({"TUNNELS LEAD TO:", " 1   'NOOK'", "", c.message});
      EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("WRITE") + writeHeader() + entry("END") +
                                 prompt("MOVE") + listed);
      // WRITE put the damaged number back as it was; nothing else was written.
      EXPECT_TRUE(sameImage(image, visit.file()));
      EXPECT_EQ(visit.calls.closes, 1);
      size_t lastRead = 0;
      for (const auto& read : visit.calls.reads) lastRead = std::max(lastRead, size_t(read.offset) + read.size);
      EXPECT_LE(lastRead, 3 * kCavern);
    }
  }
}

// What each command's writes must leave, broken off or not.
struct WriteStep {
  const char* what;
  std::string image;
  std::vector<std::string> answers;
  std::string dialogue;  // from the command word to its last progress line
  std::string expected;
  int writes;  // pwrites: cavern 3, which crosses a page boundary, comes into being in two
};

std::vector<WriteStep> writeSteps() {
  const std::string hall = world({{1, {"HALL", {2}, "ANN", {"OLD"}}}, {2, {"NOOK", {1}, "BOB", {}}}});
  std::string built = hall;
  putCavern(built, 3, {"NEW", {1}, "ME", {}});
  putCavern(built, 1, {"HALL", {2, 3}, "ANN", {"OLD"}});
  std::string dug = hall;
  putCavern(dug, 1, {"HALL", {2, 2}, "ANN", {"OLD"}});
  putCavern(dug, 2, {"NOOK", {1, 1}, "BOB", {}});
  return {
      {"BUILD", hall, {"N", "BUILD", "NEW", "ME", "OUT"}, prompt("BUILD") + buildDialogue("NEW", "ME"), built, 3},
      {"DIG", hall, {"N", "DIG", "NOOK", "OUT"}, prompt("DIG") + digQuestion("NOOK") + digWork(), dug, 2},
  };
}

TEST(BrokenOff, ABreakDuringTheWritesActsAfterThem) {
  for (const WriteStep& step : writeSteps()) {
    // After each of the caverns' writes.
    for (int nth = 1; nth <= step.writes; ++nth) {
      SCOPED_TRACE(std::string(step.what) + " after write " + std::to_string(nth));
      VisitRun visit(step.image);
      visit.answers(step.answers);
      visit.calls.afterWrite = [&](int n) {
        if (n == nth) visit.terminal.noteSignal(PendingSignal::kBreak);
      };
      EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"OLD"}) + step.dialogue + "*Break*");
      EXPECT_TRUE(sameImage(step.expected, visit.file()));
      EXPECT_EQ(visit.calls.closes, 1);
    }
  }
}

TEST(BrokenOff, ATerminationDuringTheWritesActsAfterThem) {
  for (const WriteStep& step : writeSteps()) {
    for (int nth = 1; nth <= step.writes; ++nth) {
      SCOPED_TRACE(std::string(step.what) + " after write " + std::to_string(nth));
      VisitRun visit(step.image);
      visit.answers(step.answers);
      visit.calls.afterWrite = [&](int n) {
        if (n == nth) visit.terminal.noteSignal(PendingSignal::kTerminate);
      };
      std::string transcript = visit.run();
      EXPECT_EQ(transcript.find("ANOTHER SUCCESSFUL"), std::string::npos);
      EXPECT_EQ(transcript.find("ALL CLEAR"), std::string::npos);
      EXPECT_TRUE(sameImage(step.expected, visit.file()));
      EXPECT_EQ(visit.calls.writes.size(), static_cast<size_t>(step.writes));
    }
  }
}

TEST(BrokenOff, WriteEntriesAreLostWhenTheRunEndsBeforeTheWrite) {
  const std::string image = world({{1, {"HALL", {}, "ANN", {"OLD"}}}});
  {
    VisitRun visit(image);
    visit.answers({"N", "WRITE", "A"});
    visit.terminal.interrupt(PendingSignal::kBreak);
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"OLD"}) + prompt("WRITE") + writeHeader() + entry("A") +
                               "? *Break*");
    EXPECT_TRUE(sameImage(image, visit.file()));
    EXPECT_TRUE(visit.calls.writes.empty());
  }
  {
    VisitRun visit(image);
    visit.answers({"N", "WRITE", "A", "B"});
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"OLD"}) + prompt("WRITE") + writeHeader() + entry("A") +
                               entry("B") + lines({"? ", "Input past end of file"}));
    EXPECT_TRUE(sameImage(image, visit.file()));
  }
}

TEST(BrokenOff, AChangeWithoutRoomWritesNothing) {
  // The disk has room for three records more than the world holds: none of
  // a new cavern in slot 3, never written, fits. BUILD and a DIG to the
  // vacant slot (an empty name finds it) end the run with nothing written,
  // cavern 1 included, and the file as long as it was.
  const std::string image = world({{1, {"HALL", {2}, "ANN", {}}}, {2, {"NOOK", {1}, "BOB", {}}}});
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::string dialogue;
    size_t writes;  // a new cavern 3 with a name crosses its page boundary: two parts
  };
  const Case cases[] = {
      {"BUILD", {"N", "BUILD", "NEW", "ME", "OUT"}, prompt("BUILD") + buildDialogue("NEW", "ME"), 3},
      {"DIG", {"N", "DIG", "", "OUT"}, prompt("DIG") + digQuestion("") + digWork(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRun visit(image);
    visit.calls.limitSize(image.size() + 3 * 128);
    visit.answers(c.answers);
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + c.dialogue + lines({"", "Disk full"}));
    EXPECT_EQ(hexOf(visit.file()), hexOf(image));
    EXPECT_TRUE(visit.calls.writes.empty());
  }
  // With room, either change makes the 3,714-byte world 5,634 bytes long:
  // slot 3's last record starts at byte 5,632 and holds an empty line.
  ASSERT_EQ(image.size(), 3714u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " with room");
    VisitRun visit(image);
    visit.answers(c.answers);
    visit.run();
    EXPECT_EQ(visit.file().size(), 5634u);
    EXPECT_EQ(visit.calls.writes.size(), c.writes);
  }
}

TEST(ItemEncoders, MatchTheDocumentedBytes) {
  // The fixtures above rest on these encoders.
  EXPECT_EQ(numberItem(0), std::string("\x00\x00\x00\x00", 4));
  EXPECT_EQ(numberItem(1), std::string("\x00\x00\x80\x3F", 4));
  EXPECT_EQ(numberItem(2), std::string("\x00\x00\x00\x40", 4));
  EXPECT_EQ(numberItem(50), std::string("\x00\x00\x48\x42", 4));
  EXPECT_EQ(textItem("HELLO"), std::string("\x05\x00HELLO", 7));
  EXPECT_EQ(textItem(""), std::string("\x00\x00", 2));
}

}  // namespace
