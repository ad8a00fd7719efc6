// A damaged data file and a run broken off: damaged tunnels end the run
// with their message when they are used, or are used as they stand; a
// break or a termination never splits a command's writes.
#include <cmath>
#include <limits>

#include "commands/visit_harness.h"

namespace {

using namespace harness;

TEST(DamagedTunnel, EndsTheRunWhenMoveReadsItsName) {
  struct Case {
    const char* what;
    float tunnel;
    const char* message;
  };
  const Case cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), "Overflow"},
      {"infinity", std::numeric_limits<float>::infinity(), "Overflow"},
      {"too large for a record number", 3e9F, "Overflow"},
      {"negative", -1, "Bad record number"},
      {"first record below 1", 0.5F, "Bad record number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = world({{1, {"HALL", {2, c.tunnel}, "ANN", {}}}, {2, {"NOOK", {1}, "BOB", {}}}});
    VisitRun visit(image);
    // WRITE and BUILD do not use the damaged number as a cavern; MOVE does.
    visit.answers({"N", "WRITE", "END", "MOVE", "1", "OUT"});
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("WRITE") + writeHeader() + entry("END") +
                               prompt("MOVE") + lines({"TUNNELS LEAD TO:", " 1   'NOOK'", "", c.message}));
    // WRITE put the damaged number back as it was.
    EXPECT_EQ(visit.file(), image);
    EXPECT_EQ(visit.calls.closes, 1);
  }
}

TEST(DamagedTunnel, AFractionOrANumberAboveFiftyIsUsedAsComputed) {
  struct Case {
    const char* what;
    float tunnel;
    size_t firstByte;  // 128 * (round(15 * N - 14) - 1), a half to even
    std::string name;
  };
  const Case cases[] = {
      // 15 * 2.5 - 14 = 23.5: record 24.
      {"2.5", 2.5F, 23 * 128, "SKEW"},
      // 15 * 60 - 14 = 886: beyond the end of the file, a vacant cavern.
      {"60", 60, 885 * 128, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = world({{1, {"HALL", {c.tunnel}, "ANN", {}}}});
    if (!c.name.empty()) putCavernAt(image, c.firstByte, {c.name, {1}, "ODD", {}});
    VisitRun visit(image);
    visit.answers({"N", "MOVE", "WRITE", "SCRAWL", "END", "OUT"});
    std::string shown = c.name.empty() ? view("", "") : view(c.name, "ODD");
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("MOVE") +
                               tunnelList({c.name}) + shown + prompt("WRITE") + writeHeader() + entry("SCRAWL") +
                               entry("END") + out());
    std::string expected = image;
    putCavernAt(expected, c.firstByte,
                c.name.empty() ? Cavern{"", {}, "", {"SCRAWL"}} : Cavern{c.name, {1}, "ODD", {"SCRAWL"}});
    EXPECT_EQ(visit.file(), expected);
  }
}

// What each command's writes must leave, broken off or not.
struct WriteStep {
  const char* what;
  std::string image;
  std::vector<std::string> answers;
  std::string dialogue;  // from the command word to its last progress line
  std::string expected;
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
      {"BUILD", hall, {"N", "BUILD", "NEW", "ME", "OUT"}, prompt("BUILD") + buildDialogue("NEW", "ME"), built},
      {"DIG", hall, {"N", "DIG", "NOOK", "OUT"}, prompt("DIG") + digQuestion("NOOK") + digWork(), dug},
  };
}

TEST(BrokenOff, ABreakDuringTheWritesActsAfterThem) {
  for (const WriteStep& step : writeSteps()) {
    // The first and last item of each of the two caverns.
    for (int nth : {1, 15, 16, 30}) {
      SCOPED_TRACE(std::string(step.what) + " after write " + std::to_string(nth));
      VisitRun visit(step.image);
      visit.answers(step.answers);
      visit.calls.afterWrite = [&](int n) {
        if (n == nth) visit.terminal.noteSignal(PendingSignal::kBreak);
      };
      EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"OLD"}) + step.dialogue + "*Break*");
      EXPECT_EQ(visit.file(), step.expected);
      EXPECT_EQ(visit.calls.closes, 1);
    }
  }
}

TEST(BrokenOff, ATerminationDuringTheWritesActsAfterThem) {
  for (const WriteStep& step : writeSteps()) {
    for (int nth : {1, 15, 16, 30}) {
      SCOPED_TRACE(std::string(step.what) + " after write " + std::to_string(nth));
      VisitRun visit(step.image);
      visit.answers(step.answers);
      visit.calls.afterWrite = [&](int n) {
        if (n == nth) visit.terminal.noteSignal(PendingSignal::kTerminate);
      };
      std::string transcript = visit.run();
      EXPECT_EQ(transcript.find("ANOTHER SUCCESSFUL"), std::string::npos);
      EXPECT_EQ(transcript.find("ALL CLEAR"), std::string::npos);
      EXPECT_EQ(visit.file(), step.expected);
      EXPECT_EQ(visit.calls.writes.size(), 30u);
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
    EXPECT_EQ(visit.file(), image);
    EXPECT_TRUE(visit.calls.writes.empty());
  }
  {
    VisitRun visit(image);
    visit.answers({"N", "WRITE", "A", "B"});
    EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN", {"OLD"}) + prompt("WRITE") + writeHeader() + entry("A") +
                               entry("B") + lines({"? ", "Input past end of file"}));
    EXPECT_EQ(visit.file(), image);
  }
}

TEST(BrokenOff, AFailedWriteKeepsTheItemsBeforeIt) {
  // The disk fills up at the fourth item of the new cavern: BUILD ends the
  // run there, the first three items stay, and cavern 1 is never touched.
  const std::string image = world({{1, {"HALL", {}, "ANN", {}}}});
  VisitRun visit(image);
  visit.calls.limitSize(image.size() + 3 * 128);
  visit.answers({"N", "BUILD", "NEW", "ME", "OUT"});
  EXPECT_EQ(visit.run(), welcome() + view("HALL", "ANN") + prompt("BUILD") + buildDialogue("NEW", "ME") +
                             lines({"", "Disk full"}));
  std::string expected = image;
  putItem(expected, 1920, textItem("NEW"));
  putItem(expected, 1920 + 128, numberItem(1));
  putItem(expected, 1920 + 256, numberItem(0));
  expected.resize(image.size() + 3 * 128, '\0');
  EXPECT_EQ(visit.file(), expected);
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
