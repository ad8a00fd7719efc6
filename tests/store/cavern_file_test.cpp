// CavernFile against data-file images spelled out byte by byte, through the
// in-memory file and through a real file.
#include "store/cavern_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/posix_file_calls.h"
#include "support/cavern_images.h"
#include "support/memory_file_calls.h"

namespace {

using namespace images;

// ---------------------------------------------------------------------------
// Hand-written bytes.

// Single-precision values as the file stores them, low byte first.
const std::string kZero = bytes({0x00, 0x00, 0x00, 0x00});
const std::string kOne = bytes({0x00, 0x00, 0x80, 0x3F});
const std::string kTwo = bytes({0x00, 0x00, 0x00, 0x40});
const std::string kThree = bytes({0x00, 0x00, 0x40, 0x40});
const std::string kFifty = bytes({0x00, 0x00, 0x48, 0x42});

std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

CavernRecord cavernWithWall(std::initializer_list<std::string> lines) {
  CavernRecord cavern;
  int i = 0;
  for (const std::string& line : lines) cavern.wall[i++] = line;
  return cavern;
}

// A file opened for reading and writing, in memory.
struct MemoryWorld {
  explicit MemoryWorld(std::string contents = {}) : calls(std::move(contents)), file(calls, "UMOOTX") {
    file.open();
  }
  MemoryFileCalls calls;
  CavernFile file;
};

// ---------------------------------------------------------------------------
// Writing.

TEST(CavernFileWrite, HelloOnTheWallOfANewWorldGivesThe1794ByteFile) {
  MemoryWorld world;
  world.file.writeCavern(1, cavernWithWall({"HELLO"}));
  // Every item but wall line 1 is an empty text or a zero tunnel: all zero
  // bytes.
  std::string expected(1794, '\0');
  putItem(expected, 1024, bytes({0x05, 0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F}));
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
}

TEST(CavernFileWrite, WritesTheFifteenItemsInOnePwrite) {
  MemoryWorld world;
  CavernRecord cavern;
  cavern.name = "HALL";
  cavern.tunnels = {2, 3, 0, 0, 0, 50};
  cavern.creator = "ANN";
  cavern.wall = {"A", "", "", "", "", "", "LAST"};
  world.file.writeCavern(4, cavern);

  // Cavern 4 starts at record 46, byte 5,760; its creator is record 53 at
  // 6,656; its last wall line, record 60 at 7,552, ends 6 bytes on. The
  // write spans them all, in one call, and the file had not reached it:
  // zeros everywhere else.
  std::string expected(7558, '\0');
  putItem(expected, 5760, textItem("HALL"));
  putItem(expected, 5888, kTwo);
  putItem(expected, 6016, kThree);
  putItem(expected, 6528, kFifty);
  putItem(expected, 6656, textItem("ANN"));
  putItem(expected, 6784, textItem("A"));
  putItem(expected, 7552, textItem("LAST"));
  ASSERT_EQ(world.calls.writes.size(), 1u);
  EXPECT_EQ(world.calls.writes[0].offset, 5760);
  EXPECT_EQ(world.calls.writes[0].size, 7558u - 5760);
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
}

TEST(CavernFileWrite, TheTailsReadAsTheFileHasThemZerosPastItsEnd) {
  // A file that ends in cavern 2's wall line 3 (record 26, byte 3,200), its
  // every byte 0xEE: the tails before the end keep 0xEE, those after it are
  // zeros, and the file ends where the last item ends.
  const size_t end = 3200 + 50;
  MemoryWorld world(std::string(end, '\xEE'));
  CavernRecord cavern;
  cavern.name = "TWO";
  cavern.tunnels[0] = 1;
  cavern.wall = {"A", "B", "C", "D", "", "", "G"};
  world.file.writeCavern(2, cavern);

  std::string expected(3714 + 1, '\0');
  std::fill(expected.begin(), expected.begin() + end, '\xEE');
  putItem(expected, itemAt(2, 1), textItem("TWO"));
  putItem(expected, itemAt(2, 2), kOne);
  for (int t = 3; t <= 7; ++t) putItem(expected, itemAt(2, t), kZero);
  putItem(expected, itemAt(2, 8), textItem(""));
  const char* wall[] = {"A", "B", "C", "D", "", "", "G"};
  for (int w = 0; w < 7; ++w) putItem(expected, itemAt(2, 9 + w), textItem(wall[w]));
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
  EXPECT_EQ(world.calls.writes.size(), 1u);
}

TEST(CavernFileWrite, TunnelsAloneInOnePwriteTheirTailsKept) {
  MemoryWorld world(std::string(kCavern, '\xEE'));
  world.file.writeTunnels(1, {2, 3, 0, 0, 0, 0});
  std::string expected(kCavern, '\xEE');
  putItem(expected, 128, kTwo);
  putItem(expected, 256, kThree);
  for (int t = 4; t <= 7; ++t) putItem(expected, itemAt(1, t), kZero);
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
  ASSERT_EQ(world.calls.writes.size(), 1u);
  EXPECT_EQ(world.calls.writes[0].offset, 128);
  EXPECT_EQ(world.calls.writes[0].size, 5u * 128 + 4);
}

TEST(CavernFileWrite, ABuildFromCavernOneOfANewWorld) {
  MemoryWorld world;
  CavernRecord built;
  built.name = "NEW";
  built.tunnels[0] = 1;
  built.creator = "ME";
  world.file.writeCavern(2, built);
  EXPECT_EQ(world.calls.contents.size(), 3714u);  // record 30 starts at 3,712: 00 00

  CavernRecord home;
  home.tunnels[0] = 2;
  world.file.writeCavern(1, home);

  std::string expected(3714, '\0');
  putItem(expected, 128, kTwo);
  putItem(expected, 1920, textItem("NEW"));
  putItem(expected, 2048, kOne);
  putItem(expected, 2816, textItem("ME"));
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
}

TEST(CavernFileWrite, TheRestOfEachRecordKeepsWhatItHeld) {
  // A cavern whose every byte is 0xEE; the write puts its items at the start
  // of their records and nothing else.
  MemoryWorld world(std::string(kCavern, '\xEE'));
  CavernRecord cavern;
  cavern.name = "HI";
  cavern.tunnels[0] = 2;
  cavern.wall[0] = "X";
  world.file.writeCavern(1, cavern);

  std::string expected(kCavern, '\xEE');
  putItem(expected, 0, textItem("HI"));
  putItem(expected, 128, kTwo);
  for (int t = 3; t <= 7; ++t) putItem(expected, itemAt(1, t), kZero);
  putItem(expected, 896, textItem(""));
  putItem(expected, 1024, textItem("X"));
  for (int w = 10; w <= 15; ++w) putItem(expected, itemAt(1, w), textItem(""));
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
}

TEST(CavernFileWrite, AShorterLineOverALongerOneLeavesItsTailButReadsShort) {
  MemoryWorld world;
  world.file.writeCavern(1, cavernWithWall({"HELLO WORLD"}));
  world.file.writeCavern(1, cavernWithWall({"HI"}));
  EXPECT_EQ(hexOf(world.calls.contents.substr(1024, 13)),
            hexOf(bytes({0x02, 0x00, 'H', 'I', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D'})));
  EXPECT_EQ(world.file.readCavern(1).wall[0], "HI");
}

TEST(CavernFileWrite, TextLengthLimitOf126) {
  MemoryWorld world;
  CavernRecord cavern;
  cavern.creator = std::string(126, 'C');
  world.file.writeCavern(1, cavern);
  std::string expected(1794, '\0');
  putItem(expected, 896, bytes({126, 0}) + std::string(126, 'C'));  // fills record 8 exactly
  EXPECT_TRUE(sameImage(expected, world.calls.contents));
  EXPECT_EQ(world.file.readCavern(1).creator, std::string(126, 'C'));
}

TEST(CavernFileWrite, A127CharacterTextFailsBeforeAnyOfItIsWritten) {
  // The old cavern: every record starts with the text "OLD".
  std::string old;
  for (int item = 1; item <= 15; ++item) putItem(old, itemAt(1, item), textItem("OLD"));
  MemoryWorld world(old);
  CavernRecord cavern;
  cavern.name = "N";
  cavern.creator = std::string(127, 'C');
  cavern.wall[0] = "W";
  EXPECT_EQ(messageOf([&] { world.file.writeCavern(1, cavern); }), "Bad record length");

  // The cavern is one write: nothing of it was written.
  EXPECT_TRUE(sameImage(old, world.calls.contents));
  EXPECT_EQ(world.calls.writes.size(), 0u);
}

// ---------------------------------------------------------------------------
// Page order: a cavern whose changed items lie on both sides of a 4 KiB page
// boundary is written in two parts, a flush between them.

// Where the page boundary falls in the caverns used below, counted by hand
// (cavern N starts at byte 1,920 * (N - 1); boundaries at multiples of 4,096):
//   cavern  5 starts at  7,680; 8,192 is its record 5, tunnel 4
//   cavern 13 starts at 23,040; 24,576 is its record 13, wall line 5
//   cavern 18 starts at 32,640; 32,768 is its record 2, tunnel 1
//   cavern 35 starts at 65,280; 65,536 is its record 3, tunnel 2
constexpr size_t kStartOf5 = 7680, kBoundaryOf5 = 8192;
constexpr size_t kStartOf13 = 23040, kBoundaryOf13 = 24576;
constexpr size_t kStartOf18 = 32640, kBoundaryOf18 = 32768;
constexpr size_t kStartOf35 = 65280, kBoundaryOf35 = 65536;

// The pwrites of a change, in order, and whether a flush came between two.
struct Part {
  size_t offset;
  size_t end;
};

std::vector<Part> partsWritten(const MemoryFileCalls& calls) {
  std::vector<Part> parts;
  for (const auto& write : calls.writes) parts.push_back({size_t(write.offset), size_t(write.offset) + write.size});
  return parts;
}

// A flush between every two writes, and none before the first or after the
// last: the change's own flush comes once it is finished.
void expectFlushBetweenParts(const MemoryFileCalls& calls) {
  using Event = MemoryFileCalls::Event;
  std::vector<Event> seen;
  for (Event event : calls.events) {
    if (event == Event::kWrite || event == Event::kSync) seen.push_back(event);
  }
  std::vector<Event> expected;
  for (size_t i = 0; i < calls.writes.size(); ++i) {
    if (i > 0) expected.push_back(Event::kSync);
    expected.push_back(Event::kWrite);
  }
  EXPECT_EQ(seen, expected);
}

bool operator==(const Part& a, const Part& b) { return a.offset == b.offset && a.end == b.end; }
void PrintTo(const Part& part, std::ostream* out) { *out << "[" << part.offset << ", " << part.end << ")"; }

TEST(CavernFilePageOrder, EachCommandWritesItsCrossingCavernInTheOrderThatLosesNothing) {
  const std::vector<std::string> full = {"L1", "L2", "L3", "L4", "L5", "L6", "L7"};
  struct Case {
    const char* what;
    std::string before;  // the world before
    std::function<void(CavernFile&)> change;
    std::vector<Part> parts;
    std::string after;  // the same bytes and length as one write would give
  };
  auto with = [](std::string image, int number, const Cavern& cavern) {
    putCavern(image, number, cavern);
    return image;
  };
  const std::string hall = with({}, 13, {"HALL", {12}, "ANN", full});
  const std::string threeLines = with({}, 13, {"HALL", {12}, "ANN", {"L1", "L2", "L3"}});
  const std::string fork = with({}, 5, {"FORK", {1, 2, 3, 4, 6, 7}, "ANN", {}});
  const std::string shortFork = with({}, 5, {"FORK", {1, 2, 3}, "ANN", {}});
  const std::string to35(kStartOf35, '\0');
  const std::string to18(kStartOf18, '\0');
  const std::string old35 = with({}, 35, {"OLD", {34, 2}, "ME", {"LINE"}});
  const std::string old18 = with({}, 18, {"OLD", {17}, "ME", {"LINE"}});
  // Line 7 empty, its record zeros to where the file ended, two bytes on.
  const std::string erased = with({}, 13, {"HALL", {12}, "ANN", {"L1", "L3", "L4", "L5", "L6", "L7", ""}}) + bytes({0, 0});
  auto end13 = [](size_t lastLine) { return kStartOf13 + 14 * kRecord + 2 + lastLine; };
  const std::vector<Case> cases = {
      // Lines move up: the lower page first, so that a torn wall shows a
      // line twice (L5 at lines 4 and 5) and never loses one.
      {"a full wall that scrolls", hall,
       [&](CavernFile& file) {
         file.writeCavern(13, {"HALL", {12}, "ANN", {"L2", "L3", "L4", "L5", "L6", "L7", "NEW"}});
       },
       {{kStartOf13, kBoundaryOf13}, {kBoundaryOf13, end13(3)}},
       with(hall, 13, {"HALL", {12}, "ANN", {"L2", "L3", "L4", "L5", "L6", "L7", "NEW"}})},
      // Empty lines filled: no order can lose anything.
      {"entries into empty lines", threeLines,
       [&](CavernFile& file) {
         file.writeCavern(13, {"HALL", {12}, "ANN", {"L1", "L2", "L3", "L4", "L5", "L6"}});
       },
       {{kStartOf13, end13(0)}}, with(threeLines, 13, {"HALL", {12}, "ANN", {"L1", "L2", "L3", "L4", "L5", "L6"}})},
      {"a line erased", hall, [&](CavernFile& file) { file.eraseWallLine(13, 2); },
       // Zeros past the end of the file are not written: it ends with L7.
       {{kStartOf13 + 9 * kRecord, kBoundaryOf13}, {kBoundaryOf13, end13(2)}}, erased},
      // Tunnels move up after a cut: the lower page first.
      {"a tunnel cut", fork, [&](CavernFile& file) { file.writeTunnels(5, {2, 3, 4, 6, 7, 0}); },
       {{kStartOf5 + kRecord, kBoundaryOf5}, {kBoundaryOf5, kStartOf5 + 6 * kRecord + 4}},
       with(fork, 5, {"FORK", {2, 3, 4, 6, 7}, "ANN", {}})},
      // Lines put back lower down, as a cavern's texts restored over a
      // wall that had scrolled: the upper page first.
      {"lines that move down", with({}, 13, {"HALL", {12}, "ANN", {"L3", "L4", "L5", "L6", "L7", "V1", "V2"}}),
       [&](CavernFile& file) { file.writeCavern(13, {"HALL", {12}, "ANN", {"L1", "L2", "L3", "L4", "L5", "L6", "L7"}}); },
       {{kBoundaryOf13, end13(2)}, {kStartOf13, kBoundaryOf13}},
       with(with({}, 13, {"HALL", {12}, "ANN", {"L3", "L4", "L5", "L6", "L7", "V1", "V2"}}), 13,
            {"HALL", {12}, "ANN", full})},
      // Lines written over lines hidden behind an empty one: nothing moves.
      {"hidden lines written over", with({}, 13, {"HALL", {12}, "ANN", {"", "H2", "H3", "H4", "H5", "H6"}}),
       [&](CavernFile& file) { file.writeCavern(13, {"HALL", {12}, "ANN", {"N1", "N2", "N3", "N4", "N5"}}); },
       {{kStartOf13, end13(0)}},
       with(with({}, 13, {"HALL", {12}, "ANN", {"", "H2", "H3", "H4", "H5", "H6"}}), 13,
            {"HALL", {12}, "ANN", {"N1", "N2", "N3", "N4", "N5"}})},
      // A tunnel added changes one record.
      {"a tunnel dug", shortFork, [&](CavernFile& file) { file.writeTunnels(5, {1, 2, 3, 4, 0, 0}); },
       {{kStartOf5 + kRecord, kStartOf5 + 6 * kRecord + 4}}, with(shortFork, 5, {"FORK", {1, 2, 3, 4}, "ANN", {}})},
      // A cavern coming into being: the part with tunnel 1 last. In 35 that
      // is the lower part; in 18, where only the name lies below, the upper.
      {"a cavern built in 35", to35, [&](CavernFile& file) { file.writeCavern(35, {"NEW", {34}, "ME", {}}); },
       {{kBoundaryOf35, kStartOf35 + 14 * kRecord + 2}, {kStartOf35, kBoundaryOf35}},
       with(to35, 35, {"NEW", {34}, "ME", {}})},
      {"a cavern built in 18", to18, [&](CavernFile& file) { file.writeCavern(18, {"NEW", {17}, "ME", {}}); },
       {{kStartOf18, kBoundaryOf18}, {kBoundaryOf18, kStartOf18 + 14 * kRecord + 2}},
       with(to18, 18, {"NEW", {17}, "ME", {}})},
      // With an empty name, nothing changes below the boundary of 18.
      {"a nameless cavern built in 18", to18, [&](CavernFile& file) { file.writeCavern(18, {"", {17}, "ME", {}}); },
       {{kStartOf18, kStartOf18 + 14 * kRecord + 2}}, with(to18, 18, {"", {17}, "ME", {}})},
      // A cavern going: the part with tunnel 1 first.
      {"a cavern vacated in 35", old35, [&](CavernFile& file) { file.zeroCavern(35); },
       {{kStartOf35, kBoundaryOf35}, {kBoundaryOf35, kStartOf35 + 14 * kRecord + 2}},
       std::string(old35.size(), '\0')},
      {"a cavern vacated in 18", old18, [&](CavernFile& file) { file.zeroCavern(18); },
       {{kBoundaryOf18, kStartOf18 + 14 * kRecord + 2}, {kStartOf18, kBoundaryOf18}},
       std::string(old18.size(), '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWorld world(c.before);
    c.change(world.file);
    EXPECT_EQ(partsWritten(world.calls), c.parts);
    expectFlushBetweenParts(world.calls);
    EXPECT_TRUE(sameImage(c.after, world.calls.contents));
  }
}

TEST(CavernFilePageOrder, AFailedFirstFlushWritesNothingOfTheSecondPart) {
  std::string image;
  putCavern(image, 13, {"HALL", {12}, "ANN", {"L1", "L2", "L3", "L4", "L5", "L6", "L7"}});
  const CavernRecord scrolled{"HALL", {12}, "ANN", {"L2", "L3", "L4", "L5", "L6", "L7", "NEW"}};
  struct Case {
    int error;
    const char* message;  // none: a file system that cannot flush goes on
  };
  for (const Case& c : std::vector<Case>{{EIO, "Device fault"}, {ENOSPC, "Disk full"}, {EINVAL, nullptr},
                                         {EOPNOTSUPP, nullptr}}) {
    SCOPED_TRACE(strerror(c.error));
    MemoryWorld world(image);
    world.calls.failCall(MemoryFileCalls::Call::kSync, 1, c.error);
    if (c.message != nullptr) {
      EXPECT_EQ(messageOf([&] { world.file.writeCavern(13, scrolled); }), c.message);
      EXPECT_EQ(partsWritten(world.calls), (std::vector<Part>{{kStartOf13, kBoundaryOf13}}));
    } else {
      world.file.writeCavern(13, scrolled);
      EXPECT_EQ(world.calls.writes.size(), 2u);
      EXPECT_EQ(world.file.readCavern(13), scrolled);
    }
  }
}

// ---------------------------------------------------------------------------
// Reading.

// Cavern 2 of a world, as a hand-made image: name, tunnels 1 and 3, creator,
// two wall lines.
std::string worldWithCavernTwo() {
  std::string image;
  putItem(image, itemAt(1, 1), textItem("START"));
  putItem(image, itemAt(1, 2), kTwo);
  for (int item = 3; item <= 15; ++item) putItem(image, itemAt(1, item), item <= 7 ? kZero : textItem(""));
  putItem(image, itemAt(2, 1), textItem("ABC"));
  putItem(image, itemAt(2, 2), kOne);
  putItem(image, itemAt(2, 3), kThree);
  for (int t = 4; t <= 7; ++t) putItem(image, itemAt(2, t), kZero);
  putItem(image, itemAt(2, 8), textItem("BOB"));
  putItem(image, itemAt(2, 9), textItem("LINE ONE"));
  putItem(image, itemAt(2, 10), textItem("  TWO  "));
  for (int w = 11; w <= 15; ++w) putItem(image, itemAt(2, w), textItem(""));
  return image;
}

TEST(CavernFileRead, ReadsTheItemsOfOneCavern) {
  MemoryWorld world(worldWithCavernTwo());
  CavernRecord expected;
  expected.name = "ABC";
  expected.tunnels = {1, 3, 0, 0, 0, 0};
  expected.creator = "BOB";
  expected.wall = {"LINE ONE", "  TWO  ", "", "", "", "", ""};
  EXPECT_EQ(world.file.readCavern(2), expected);
  EXPECT_EQ(world.file.readName(2), "ABC");
  EXPECT_EQ(world.file.readName(1), "START");
  CavernTunnels tunnels = world.file.readTunnels(2);
  EXPECT_EQ(tunnels.name, "ABC");
  EXPECT_EQ(tunnels.tunnels, expected.tunnels);
}

TEST(CavernFileRead, ASlotBeyondTheEndReadsAsAnEmptyCavern) {
  for (std::string contents : {std::string(), worldWithCavernTwo()}) {
    MemoryWorld world(contents);
    for (CavernNumber n : {1.0F, 3.0F, 50.0F}) {
      if (!contents.empty() && n == 1.0F) continue;
      SCOPED_TRACE(n);
      EXPECT_EQ(world.file.readCavern(n), CavernRecord{});
      EXPECT_EQ(world.file.readName(n), "");
      EXPECT_EQ(world.file.readTunnels(n).tunnels, CavernRecord{}.tunnels);
    }
  }
}

TEST(CavernFileRead, AFileCutInTheMiddleOfAnItem) {
  struct Case {
    const char* what;
    std::string image;
    CavernRecord expected;
  };
  CavernRecord midName;
  midName.name = std::string("HEL\0\0", 5);  // a zero byte for each missing character
  CavernRecord midLength;
  midLength.name = std::string(5, '\0');  // length 05 and a missing high byte: still 5
  CavernRecord midNumber;
  uint32_t fiftyCut = 0x00480000;  // 50 is 00 00 48 42; the 42 is missing
  std::memcpy(&midNumber.tunnels[0], &fiftyCut, sizeof fiftyCut);
  CavernRecord midWall;
  midWall.tunnels[0] = 1;
  midWall.wall[6] = std::string("AB\0", 3);

  std::string wallImage;
  putItem(wallImage, 128, kOne);
  putItem(wallImage, itemAt(1, 15), textItem("ABC"));
  wallImage.pop_back();

  const std::vector<Case> cases = {
      {"in the characters of the name", textItem("HELLO").substr(0, 5), midName},
      {"between the two length bytes", bytes({0x05}), midLength},
      {"in the middle of tunnel 1", std::string(128, '\0') + kFifty.substr(0, 3), midNumber},
      {"in the last wall line", wallImage, midWall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWorld world(c.image);
    CavernRecord got = world.file.readCavern(1);
    EXPECT_EQ(hexOf(got.name), hexOf(c.expected.name));
    EXPECT_EQ(got.wall, c.expected.wall);
    for (int t = 0; t < kTunnelSlots; ++t) {
      uint32_t gotBits, expectedBits;
      std::memcpy(&gotBits, &got.tunnels[t], 4);
      std::memcpy(&expectedBits, &c.expected.tunnels[t], 4);
      EXPECT_EQ(gotBits, expectedBits) << "tunnel " << t + 1;
    }
  }
}

TEST(CavernFileRead, AStoredLengthAbove126IsBadRecordLength) {
  struct Case {
    const char* what;
    int item;
    std::string length;
  };
  const std::vector<Case> cases = {
      {"name of 127", 1, bytes({0x7F, 0x00})},
      {"name of 256 (high byte)", 1, bytes({0x00, 0x01})},
      {"creator of 65535", 8, bytes({0xFF, 0xFF})},
      {"last wall line of 127", 15, bytes({0x7F, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image;
    putItem(image, itemAt(1, 1), textItem("OK"));
    putItem(image, itemAt(1, 15), textItem(""));
    putItem(image, itemAt(1, c.item), c.length);
    MemoryWorld world(image);
    EXPECT_EQ(messageOf([&] { world.file.readCavern(1); }), "Bad record length");
    if (c.item == 1) {
      EXPECT_EQ(messageOf([&] { world.file.readName(1); }), "Bad record length");
      EXPECT_EQ(messageOf([&] { world.file.readTunnels(1); }), "Bad record length");
    } else {
      // Only the name and the tunnels are read for these.
      EXPECT_EQ(world.file.readName(1), "OK");
      EXPECT_EQ(world.file.readTunnels(1).name, "OK");
    }
  }
}

// ---------------------------------------------------------------------------
// A file cut at every length.

// Three caverns as hand-edited and damaged files have them: six tunnels, a
// text that fills its record, the tail of a longer line behind a shorter
// one, a fraction in a tunnel, and stored lengths above 126. A cut between
// the two length bytes takes the high byte away, which may leave a length
// of 126 or less; a cut only ever zeros bytes, so it never makes a length
// too long.
std::string threeCaverns() {
  std::string image = world({{1, {"ENTRANCE", {2, 3}, "ANN", {"HELLO WORLD", "SECOND"}}},
                             {2, {"NOOK", {1, 3, 1, 3, 1, 3}, "", {"DRIP", "", "", "", "", "", std::string(126, 'W')}}},
                             {3, {"DEEP", {1, 2, 0.5F}, "CAT", {"L1", "L2", "", "L4", "L5", "L6", "LAST LINE"}}}});
  putItem(image, itemAt(1, 9), textItem("HI"));                 // "LLO WORLD" stays behind it
  putItem(image, itemAt(2, 8), bytes({0x03, 0x01}) + "BOB");   // 259; its low byte alone, 3
  putItem(image, itemAt(3, 11), bytes({0x00, 0x01}) + "XYZ");  // 256; its low byte alone, 0
  putItem(image, itemAt(3, 15), bytes({0x7F, 0x00}));          // 127, in the low byte
  return image;
}

// An item as compared here: a text by its characters, a number by its four
// stored bytes, so that every bit pattern compares exactly.
using Items = std::vector<std::string>;

Items itemsOf(const CavernRecord& cavern) {
  Items items{cavern.name};
  for (CavernNumber t : cavern.tunnels) items.push_back(numberItem(t));
  items.push_back(cavern.creator);
  items.insert(items.end(), cavern.wall.begin(), cavern.wall.end());
  return items;
}

Items itemsOf(const CavernTunnels& tunnels) {
  Items items{tunnels.name};
  for (CavernNumber t : tunnels.tunnels) items.push_back(numberItem(t));
  return items;
}

// What a read gives, or nothing where it fails with "Bad record length";
// any other failure escapes and fails the test.
std::optional<Items> unlessBadLength(const std::function<Items()>& read) {
  try {
    return read();
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::kDamagedText || std::string(failure.what()) != "Bad record length") throw;
    return std::nullopt;
  }
}

// Items first to last of cavern `n` as a file cut after `cut` bytes must
// give them: the image's bytes with zero bytes from the cut on, or nothing
// where one of the texts is left with a stored length above 126.
std::optional<Items> expectedItems(const std::string& padded, int n, int first, int last) {
  Items items;
  for (int item = first; item <= last; ++item) {
    size_t at = itemAt(n, item);
    if (item >= 2 && item <= 7) {
      items.push_back(padded.substr(at, 4));
      continue;
    }
    unsigned length = static_cast<unsigned char>(padded[at]) | static_cast<unsigned char>(padded[at + 1]) << 8;
    if (length > 126) return std::nullopt;
    items.push_back(padded.substr(at + 2, length));
  }
  return items;
}

TEST(CavernFileCut, EveryReaderReadsZerosPastTheCutAtEveryLength) {
  const std::string image = threeCaverns();
  ASSERT_EQ(image.size(), itemAt(3, 15) + 2 + 9);  // "LAST LINE": the last record of a world is never full
  for (size_t cut = 0; cut <= image.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    MemoryWorld world(image.substr(0, cut));
    std::string padded = image.substr(0, cut) + std::string(3 * kCavern - cut, '\0');
    for (int n = 1; n <= 3; ++n) {
      CavernFile& file = world.file;
      EXPECT_EQ(unlessBadLength([&] { return itemsOf(file.readCavern(n)); }), expectedItems(padded, n, 1, 15));
      EXPECT_EQ(unlessBadLength([&] { return itemsOf(file.readTunnels(n)); }), expectedItems(padded, n, 1, 7));
      EXPECT_EQ(unlessBadLength([&] { return Items{file.readName(n)}; }), expectedItems(padded, n, 1, 1));
      for (int item = 1; item <= 15; ++item) {
        bool number = item >= 2 && item <= 7;
        EXPECT_EQ(unlessBadLength([&] {
                    return Items{number ? numberItem(file.readNumber(n, item)) : file.readText(n, item)};
                  }),
                  expectedItems(padded, n, item, item))
            << "cavern " << n << ", item " << item;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// System calls: one read per operation, fifteen writes per cavern.

TEST(CavernFileCalls, EachReadIsOneReadOfOneRange) {
  struct Case {
    const char* what;
    std::function<void(CavernFile&)> read;
    size_t least;  // bytes the items need
    size_t most;   // the items' records
  };
  const std::vector<Case> cases = {
      {"readCavern", [](CavernFile& f) { f.readCavern(4); }, 14 * 128 + 2, 15 * 128},
      {"readName", [](CavernFile& f) { f.readName(4); }, 2, 128},
      {"readTunnels", [](CavernFile& f) { f.readTunnels(4); }, 6 * 128 + 4, 7 * 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWorld world(std::string(4 * kCavern, '\0'));
    c.read(world.file);
    ASSERT_EQ(world.calls.reads.size(), 1u);
    EXPECT_EQ(world.calls.reads[0].offset, 3 * 1920);
    EXPECT_GE(world.calls.reads[0].size, c.least);
    EXPECT_LE(world.calls.reads[0].size, c.most);
    EXPECT_TRUE(world.calls.writes.empty());
  }
}

TEST(CavernFileCalls, TheLongestTextsAreReadWhole) {
  // 126 characters in the name and in the last wall line: the reads must
  // reach the last byte of their records.
  std::string image;
  putItem(image, itemAt(1, 1), textItem(std::string(126, 'N')));
  putItem(image, itemAt(1, 15), textItem(std::string(125, 'W') + "!"));
  MemoryWorld world(image);
  EXPECT_EQ(world.file.readName(1), std::string(126, 'N'));
  CavernRecord cavern = world.file.readCavern(1);
  EXPECT_EQ(cavern.name, std::string(126, 'N'));
  EXPECT_EQ(cavern.wall[6], std::string(125, 'W') + "!");
}

// ---------------------------------------------------------------------------
// Where an item lies.

TEST(ItemOffset, TheCavernsOfTheWorld) {
  struct Case {
    CavernNumber number;
    int item;
    int64_t offset;
  };
  const std::vector<Case> cases = {
      {1, 1, 0},
      {1, 15, 1792},
      {3, 8, 4736},     // the creator of cavern 3: record 38
      {50, 1, 94080},   // record 736
      {50, 15, 95872},  // record 750, the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " item " + std::to_string(c.item));
    EXPECT_EQ(itemOffset(c.number, c.item), c.offset);
  }
}

// Only a damaged tunnel holds such numbers. Each is refused before the file
// is touched: a fraction would read and write records of other caverns, a
// number above 50 records past the end of the world.
TEST(ItemOffset, NumbersThatNameNoCavern) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    CavernNumber number;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0, "Bad record number"},
      {-1, "Bad record number"},
      {0.5F, "Bad record number"},      // first record -6.5
      {0.96875F, "Bad record number"},  // first record 0.53125, rounded to 1,
                                        // but no whole number
      {1.5F, "Bad record number"},
      {2.4F, "Bad record number"},      // would be record 22, inside cavern 2
      {49.999996F, "Bad record number"},
      {50.5F, "Bad record number"},
      {51, "Bad record number"},
      {60, "Bad record number"},
      {1e8F, "Bad record number"},        // first record about 1.5E9, still 32 bits
      {143165576.0F, "Bad record number"},  // held as 143165568: first record 2147483506
      {-1e6F, "Bad record number"},
      {std::nanf(""), "Overflow"},
      {inf, "Overflow"},
      {-inf, "Overflow"},
      {1e30F, "Overflow"},
      {-1e30F, "Overflow"},
      {143165584.0F, "Overflow"},  // 15 N - 14 reaches 2^31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(messageOf([&] { itemOffset(c.number, 1); }), c.message);
    MemoryWorld world(std::string(3 * kCavern, 'x'));
    world.calls.events.clear();
    EXPECT_EQ(messageOf([&] { world.file.readCavern(c.number); }), c.message);
    EXPECT_EQ(messageOf([&] { world.file.readName(c.number); }), c.message);
    EXPECT_EQ(messageOf([&] { world.file.readTunnels(c.number); }), c.message);
    EXPECT_EQ(messageOf([&] { world.file.writeCavern(c.number, CavernRecord{}); }), c.message);
    EXPECT_TRUE(world.calls.events.empty()) << "a file call was made";
    EXPECT_EQ(world.calls.contents, std::string(3 * kCavern, 'x'));
  }
}

// ---------------------------------------------------------------------------
// Opening.

// Keeps every open asked for, refused or not.
class OpenLog : public MemoryFileCalls {
 public:
  using MemoryFileCalls::MemoryFileCalls;
  struct Open {
    int flags;
    mode_t mode;
  };
  int open(const char* path, int flags, mode_t mode) override {
    asked.push_back({flags, mode});
    paths.emplace_back(path);
    return MemoryFileCalls::open(path, flags, mode);
  }
  std::vector<Open> asked;
  std::vector<std::string> paths;
};

TEST(CavernFileOpen, ReadAndWriteCreatingTheFileWithMode0666) {
  OpenLog calls({}, /*exists=*/false);
  CavernFile file(calls, "UMOOTX");
  EXPECT_FALSE(file.open().has_value());
  ASSERT_EQ(calls.asked.size(), 1u);
  EXPECT_EQ(calls.paths[0], "UMOOTX");
  EXPECT_EQ(calls.asked[0].flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(calls.asked[0].flags & (O_CREAT | O_EXCL), O_CREAT | O_EXCL);
  EXPECT_FALSE(calls.asked[0].flags & (O_TRUNC | O_APPEND));
  EXPECT_EQ(calls.asked[0].mode, 0666u);
  EXPECT_TRUE(calls.exists);
  EXPECT_TRUE(calls.contents.empty());
  // The new name is flushed with its folder, once.
  EXPECT_EQ(calls.syncedFolders, std::vector<std::string>{"."});
  file.close();
  EXPECT_EQ(calls.closes, 1);
  file.close();  // a second close does nothing
  EXPECT_EQ(calls.closes, 1);
}

TEST(CavernFileOpen, OnlyAFileMadeHereHasItsFolderFlushed) {
  {
    SCOPED_TRACE("found");
    OpenLog calls(textItem("ROOM"));
    CavernFile file(calls, "UMOOTX");
    EXPECT_FALSE(file.open().has_value());
    ASSERT_EQ(calls.asked.size(), 2u);
    EXPECT_EQ(calls.asked[1].flags & (O_ACCMODE | O_CREAT | O_EXCL), O_RDWR | O_CREAT);
    EXPECT_TRUE(calls.syncedFolders.empty());
    EXPECT_EQ(file.readName(1), "ROOM");
  }
  struct Case {
    const char* path;
    const char* folder;
  };
  for (const Case& c : {Case{"worlds/one/UMOOTX", "worlds/one"}, Case{"/UMOOTX", "/"}}) {
    SCOPED_TRACE(c.path);
    OpenLog calls({}, /*exists=*/false);
    CavernFile file(calls, c.path);
    file.open();
    EXPECT_EQ(calls.syncedFolders, std::vector<std::string>{c.folder});
  }
  {
    // A folder that may not be read: the world is open all the same, and
    // what could not be done is given back for the log.
    SCOPED_TRACE("folder not flushed");
    OpenLog calls({}, /*exists=*/false);
    calls.failCall(MemoryFileCalls::Call::kSyncFolder, 1, EACCES);
    CavernFile file(calls, "UMOOTX");
    std::optional<Failure> unflushed = file.open();
    ASSERT_TRUE(unflushed.has_value());
    EXPECT_EQ(unflushed->error(), EACCES);
    EXPECT_EQ(unflushed->path(), ".");
    file.writeCavern(1, cavernWithWall({"HELLO"}));
    EXPECT_EQ(file.readCavern(1).wall[0], "HELLO");
  }
}

TEST(CavernFileOpen, FallsBackToWriteOnlyThenReadOnly) {
  {
    SCOPED_TRACE("write only granted");
    OpenLog calls(std::string(1920, '\0'));
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, EACCES);
    CavernFile file(calls, "UMOOTX");
    file.open();
    ASSERT_EQ(calls.asked.size(), 2u);
    EXPECT_EQ(calls.asked[1].flags & (O_ACCMODE | O_CREAT), O_WRONLY);
    // A cavern's write reads the tails it keeps first: so on a file that
    // may only be written, the write fails too, with nothing written.
    EXPECT_EQ(messageOf([&] { file.readCavern(1); }), "Path/File access error");
    EXPECT_EQ(messageOf([&] { file.writeCavern(1, cavernWithWall({"HELLO"})); }), "Path/File access error");
    EXPECT_EQ(calls.contents, std::string(1920, '\0'));
    EXPECT_TRUE(calls.writes.empty());
  }
  {
    SCOPED_TRACE("read only granted");
    OpenLog calls(textItem("ROOM"));
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, EACCES);
    calls.failCall(MemoryFileCalls::Call::kOpen, 2, EACCES);
    CavernFile file(calls, "UMOOTX");
    file.open();
    ASSERT_EQ(calls.asked.size(), 3u);
    EXPECT_EQ(calls.asked[2].flags & (O_ACCMODE | O_CREAT), O_RDONLY);
    EXPECT_EQ(file.readCavern(1).name, "ROOM");
    EXPECT_EQ(messageOf([&] { file.writeCavern(1, CavernRecord{}); }), "Path/File access error");
    EXPECT_EQ(calls.contents, textItem("ROOM"));
  }
  {
    SCOPED_TRACE("read only, on a read-only file system");
    OpenLog calls(textItem("ROOM"));
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, EROFS);
    calls.failCall(MemoryFileCalls::Call::kOpen, 2, EROFS);
    CavernFile file(calls, "UMOOTX");
    file.open();
    EXPECT_EQ(file.readName(1), "ROOM");
    // The disk is write-protected: not a matter of the file's access rights.
    EXPECT_EQ(messageOf([&] { file.writeCavern(1, CavernRecord{}); }), "Permission denied");
    EXPECT_EQ(calls.contents, textItem("ROOM"));
  }
}

// Each row: the errno of the first open, and of the later ones (0: granted).
TEST(CavernFileOpen, FailuresAndTheirMessages) {
  struct Case {
    int first;
    int later;
    size_t opens;  // how many opens are tried
    const char* message;
  };
  const std::vector<Case> cases = {
      {ENOENT, ENOENT, 1, "Path not found"},  // a folder of the path is missing
      {ENOTDIR, ENOTDIR, 1, "Path not found"},
      {EACCES, EACCES, 3, "Path/File access error"},
      {EACCES, ENOENT, 3, "Path/File access error"},  // no file, and no right to make one
      {EISDIR, EISDIR, 1, "Path/File access error"},  // a folder named UMOOTX
      {EMFILE, EMFILE, 1, "Too many files"},
      {ENFILE, ENFILE, 1, "Too many files"},
      {ENOSPC, ENOSPC, 1, "Too many files"},  // no room in the folder for the new file
      {EROFS, EROFS, 3, "Permission denied"},
      {ENOMEDIUM, ENOMEDIUM, 1, "Disk not ready"},
      {EMEDIUMTYPE, EMEDIUMTYPE, 1, "Disk-media error"},
      {EIO, EIO, 1, "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strerror(c.first)));
    OpenLog calls;
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, c.first);
    calls.failCall(MemoryFileCalls::Call::kOpen, 2, c.later, /*fromThenOn=*/true);
    CavernFile file(calls, "UMOOTX");
    EXPECT_EQ(messageOf([&] { file.open(); }), c.message);
    EXPECT_EQ(calls.asked.size(), c.opens);
    EXPECT_EQ(calls.closes, 0);
  }
}

// ---------------------------------------------------------------------------
// Failures of reads and writes.

TEST(CavernFileFailures, ErrnoOfAReadOrAWriteReachesItsMessage) {
  using Call = MemoryFileCalls::Call;
  struct Case {
    Call call;
    int error;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Call::kRead, EIO, "Device I/O error"},
      {Call::kRead, EACCES, "Path/File access error"},
      {Call::kRead, EISDIR, "Path/File access error"},
      {Call::kRead, EBADF, "Path/File access error"},
      {Call::kRead, ENOMEDIUM, "Disk not ready"},
      {Call::kRead, EMEDIUMTYPE, "Disk-media error"},
      {Call::kWrite, ENOSPC, "Disk full"},
      {Call::kWrite, EDQUOT, "Disk full"},
      {Call::kWrite, EFBIG, "Disk full"},
      {Call::kWrite, EIO, "Device fault"},
      {Call::kWrite, EROFS, "Permission denied"},
      {Call::kWrite, EACCES, "Path/File access error"},
      {Call::kWrite, EBADF, "Path/File access error"},
      {Call::kWrite, ENOMEDIUM, "Disk not ready"},
      {Call::kWrite, EMEDIUMTYPE, "Disk-media error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call == Call::kRead ? "read " : "write ") + strerror(c.error));
    MemoryWorld world;
    world.calls.failCall(c.call, 1, c.error);
    if (c.call == Call::kRead) {
      EXPECT_EQ(messageOf([&] { world.file.readCavern(1); }), c.message);
      EXPECT_EQ(messageOf([&] { world.file.readName(1); }), "(no failure)");  // only the first failed
    } else {
      EXPECT_EQ(messageOf([&] { world.file.writeCavern(1, CavernRecord{}); }), c.message);
      EXPECT_TRUE(world.calls.writes.empty());
    }
  }
}

// The old cavern 1, every item spelled out, and the new one that replaces it.
std::string oldCavernOne() {
  std::string image;
  putItem(image, itemAt(1, 1), textItem("OLD NAME"));
  putItem(image, itemAt(1, 2), kThree);
  for (int t = 3; t <= 7; ++t) putItem(image, itemAt(1, t), kZero);
  putItem(image, itemAt(1, 8), textItem("OLD CREATOR"));
  for (int w = 9; w <= 15; ++w) putItem(image, itemAt(1, w), textItem("OLD LINE " + std::to_string(w - 8)));
  return image;
}

CavernRecord newCavernOne() {
  CavernRecord cavern;
  cavern.name = "NEW";
  cavern.tunnels = {3, 2, 0, 0, 0, 0};
  cavern.creator = "NEWER";
  cavern.wall = {"N1", "N2", "N3", "N4", "N5", "N6", "N7"};
  return cavern;
}

TEST(CavernFileFailures, AChangeWithoutRoomWritesNothing) {
  // Cavern 1 is rewritten whole; cavern 2, new, grows the file to 3,714
  // bytes. Room is asked for both before either is written.
  CavernRecord built;
  built.name = "BUILT";
  built.tunnels[0] = 1;
  struct Case {
    const char* what;
    MemoryFileCalls::Call failing;
    int nth;
    int error;
    size_t sizeLimit;
    const char* message;
  };
  const Case cases[] = {
      {"no room on the disk for the first", MemoryFileCalls::Call::kReserve, 1, ENOSPC, 0, "Disk full"},
      {"the quota has none for the second", MemoryFileCalls::Call::kReserve, 2, EDQUOT, 0, "Disk full"},
      {"past the run's limit on file sizes", MemoryFileCalls::Call::kReserve, 2, EFBIG, 0, "Disk full"},
      {"the file takes no more than it holds", MemoryFileCalls::Call::kReserve, 0, 0, kCavern, "Disk full"},
      {"the first write fails anyway", MemoryFileCalls::Call::kWrite, 1, EIO, 0, "Device fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWorld world(oldCavernOne());
    if (c.nth > 0) world.calls.failCall(c.failing, c.nth, c.error);
    if (c.sizeLimit > 0) world.calls.limitSize(c.sizeLimit);
    EXPECT_EQ(messageOf([&] { world.file.writeCaverns({{2, built}, {1, newCavernOne()}}); }), c.message);
    EXPECT_TRUE(sameImage(oldCavernOne(), world.calls.contents));
    EXPECT_TRUE(world.calls.writes.empty());
  }
}

TEST(CavernFileFailures, RoomForEveryRangeBeforeTheFirstWriteOrNoneWhereThereIsNoFallocate) {
  CavernRecord built;
  built.name = "BUILT";
  built.tunnels[0] = 1;
  for (int error : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    MemoryWorld world(oldCavernOne());
    if (error != 0)
      world.calls.failCall(MemoryFileCalls::Call::kReserve, 1, error,
                           /*fromThenOn=*/true);
    world.calls.events.clear();
    world.file.writeCaverns({{2, built}, {1, newCavernOne()}});
    std::string expected = oldCavernOne();
    expected.resize(3714, '\0');
    putItem(expected, itemAt(1, 1), textItem("NEW"));
    putItem(expected, itemAt(1, 2), kThree);
    putItem(expected, itemAt(1, 3), kTwo);
    putItem(expected, itemAt(1, 8), textItem("NEWER"));
    for (int w = 9; w <= 15; ++w) putItem(expected, itemAt(1, w), textItem("N" + std::to_string(w - 8)));
    putItem(expected, itemAt(2, 1), textItem("BUILT"));
    putItem(expected, itemAt(2, 2), kOne);
    EXPECT_TRUE(sameImage(expected, world.calls.contents));
    // Cavern 2 read (cavern 1 too: nothing was read in a change before),
    // room for both, then the two writes in the order given.
    using E = MemoryFileCalls::Event;
    std::vector<E> events = world.calls.events;
    events.erase(std::remove(events.begin(), events.end(), E::kRead), events.end());
    std::vector<E> expectedEvents = {E::kReserve, E::kReserve, E::kWrite, E::kWrite};
    if (error != 0) expectedEvents = {E::kWrite, E::kWrite};
    EXPECT_EQ(events, expectedEvents);
    ASSERT_EQ(world.calls.writes.size(), 2u);
    EXPECT_EQ(world.calls.writes[0].offset, 1920);
    EXPECT_EQ(world.calls.writes[0].size, 1794u);
    EXPECT_EQ(world.calls.writes[1].offset, 0);
    EXPECT_EQ(world.calls.writes[1].size, 1792u + 4);
    if (error == 0) {
      ASSERT_EQ(world.calls.reserved.size(), 2u);
      EXPECT_EQ(world.calls.reserved[0].offset, 1920);
      EXPECT_EQ(world.calls.reserved[0].size, 1794u);
      EXPECT_EQ(world.calls.reserved[1].offset, 0);
      EXPECT_EQ(world.calls.reserved[1].size, 1796u);
    }
  }
}

// ---------------------------------------------------------------------------
// Sections: the locks, the check that the world is still the world, and the
// flush once a change is done.

using Event = MemoryFileCalls::Event;

// One lock call as the memory FileCalls logs it.
struct LockCall {
  int64_t start;
  int64_t length;
  RangeLock kind;
  bool wait;
  bool granted;
};

void expectLockCalls(const std::vector<MemoryFileCalls::ByteLock>& got, const std::vector<LockCall>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("lock call " + std::to_string(i));
    EXPECT_EQ(got[i].start, expected[i].start);
    EXPECT_EQ(got[i].length, expected[i].length);
    EXPECT_EQ(got[i].kind, expected[i].kind);
    EXPECT_EQ(got[i].wait, expected[i].wait);
    EXPECT_EQ(got[i].granted, expected[i].granted);
  }
}

// This run's lane: its process id modulo the lane count.
int64_t ownLane() { return kFirstLaneLockByte + getpid() % kLaneCount; }

// A change that finds the world, the gate and the turn free takes the three
// in one try and lets go of the gate and the turn at once. Otherwise it
// queues in its lane, takes the turn and closes the gate, lets go of the
// turn and the lane in one call, waits for the world and lets go of the
// gate. The flush comes once the world is let go.
TEST(CavernFileSections, AChangeTakesTheWorldInOneTryOrQueuesCallByCall) {
  const int64_t lane = ownLane();
  const LockCall tryAll = {kWorldLockByte, 3, RangeLock::kExclusive, false, true};
  const LockCall refusedTry = {kWorldLockByte, 3, RangeLock::kExclusive, false, false};
  const LockCall letGoOfTheWorld = {kWorldLockByte, 1, RangeLock::kUnlock, false, true};
  const std::vector<LockCall> queued = {refusedTry,
                                        {lane, 1, RangeLock::kExclusive, true, true},
                                        {kTurnLockByte, 1, RangeLock::kExclusive, true, true},
                                        {kGateLockByte, 1, RangeLock::kExclusive, true, true},
                                        {kTurnLockByte, lane - kTurnLockByte + 1, RangeLock::kUnlock, false, true},
                                        {kWorldLockByte, 1, RangeLock::kExclusive, true, true},
                                        {kGateLockByte, 1, RangeLock::kUnlock, false, true},
                                        letGoOfTheWorld};
  const std::vector<Event> queuedEvents = {Event::kLock,   Event::kLock, Event::kLock,
                                           Event::kUnlock, Event::kLock, Event::kUnlock};
  struct Row {
    const char* what;
    std::vector<off_t> heldElsewhere;
    std::vector<LockCall> calls;
    std::vector<Event> beforeTheRead;  // the locks granted and let go
  };
  const std::vector<Row> rows = {
      {"nobody there",
       {},
       {tryAll, {kGateLockByte, 2, RangeLock::kUnlock, false, true}, letGoOfTheWorld},
       {Event::kLock, Event::kUnlock}},
      {"a read in the world", {kWorldLockByte}, queued, queuedEvents},
      {"a change waiting for the world", {kGateLockByte}, queued, queuedEvents},
      {"a change about to close the gate", {kTurnLockByte}, queued, queuedEvents},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryWorld world;
    world.calls.heldElsewhere = row.heldElsewhere;
    {
      ChangeSection section(world.file);
      world.file.readCavern(1);
      world.file.writeCavern(1, cavernWithWall({"HELLO"}));
      section.finish();
    }
    expectLockCalls(world.calls.locks, row.calls);
    // The stop signals wait from before the first lock to after the last.
    std::vector<Event> expected = {Event::kHoldStops};
    expected.insert(expected.end(), row.beforeTheRead.begin(), row.beforeTheRead.end());
    expected.insert(expected.end(),
                    {Event::kRead, Event::kReserve, Event::kWrite, Event::kUnlock, Event::kReleaseStops, Event::kSync});
    EXPECT_EQ(world.calls.events, expected);
    EXPECT_TRUE(world.calls.questions.empty());  // a change asks nothing first
  }
}

// A read looks at its lane only while a change holds the gate: with the
// gate free, no change is queued in any lane, and the read asks about the
// gate alone before it takes the world.
TEST(CavernFileSections, AReadWithTheGateFreeMakesNoLaneCall) {
  std::vector<off_t> everyLaneHeld;
  for (int i = 0; i < kLaneCount; ++i) everyLaneHeld.push_back(kFirstLaneLockByte + i);
  for (const auto& held : {std::vector<off_t>{}, everyLaneHeld}) {
    SCOPED_TRACE(held.empty() ? "nothing held" : "every lane held, the gate free");
    MemoryWorld world;
    world.calls.heldElsewhere = held;
    {
      ReadSection section(world.file);
      world.file.readName(1);
    }
    EXPECT_EQ(world.calls.questions, std::vector<off_t>{kGateLockByte});
    expectLockCalls(world.calls.locks, {{kWorldLockByte, 1, RangeLock::kShared, true, true},
                                        {kWorldLockByte, 1, RangeLock::kUnlock, false, true}});
  }
}

// A change on the read-only fall-back descriptor cannot take a write lock
// and a read on the write-only one cannot take a read lock: the refused
// call is the only one, no lane, turn or gate is taken, and the run goes on
// unlocked to the failure of its first write or read.
TEST(CavernFileSections, ADescriptorThatCannotLockTakesNothing) {
  {
    SCOPED_TRACE("a change, read only");
    MemoryFileCalls calls(oldCavernOne());
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, EACCES);
    calls.failCall(MemoryFileCalls::Call::kOpen, 2, EACCES);
    CavernFile file(calls, "UMOOTX");
    file.open();
    calls.heldElsewhere = {kWorldLockByte};
    EXPECT_EQ(messageOf([&] {
                ChangeSection section(file);
                file.writeCavern(1, cavernWithWall({"HELLO"}));
              }),
              "Path/File access error");
    expectLockCalls(calls.locks, {{kWorldLockByte, 3, RangeLock::kExclusive, false, false}});
  }
  {
    SCOPED_TRACE("a read, write only, a change at the gate");
    MemoryFileCalls calls(oldCavernOne());
    calls.failCall(MemoryFileCalls::Call::kOpen, 1, EACCES);
    CavernFile file(calls, "UMOOTX");
    file.open();
    calls.heldElsewhere = {kGateLockByte, ownLane()};
    EXPECT_EQ(messageOf([&] {
                ReadSection section(file);
                file.readName(1);
              }),
              "Path/File access error");
    for (const auto& lock : calls.locks) EXPECT_FALSE(lock.granted);
  }
}

TEST(CavernFileSections, NoFlushWithoutAWrite) {
  MemoryWorld world;
  {
    ReadSection section(world.file);
    world.file.readCavern(1);
  }
  {
    ChangeSection section(world.file);
    world.file.readCavern(1);
    section.finish();
  }
  for (Event event : world.calls.events) EXPECT_NE(event, Event::kSync);
  // A read takes only the world's byte while no change holds its lane or
  // the gate.
  ASSERT_GE(world.calls.locks.size(), 2u);
  EXPECT_EQ(world.calls.locks[0].start, kWorldLockByte);
  EXPECT_EQ(world.calls.locks[0].kind, RangeLock::kShared);
  EXPECT_EQ(world.calls.locks[1].kind, RangeLock::kUnlock);
}

TEST(CavernFileSections, AWorldRemovedOrReplacedIsNoLongerWritten) {
  auto goneWith = [](MemoryFileCalls& calls, bool replaced) {
    if (replaced) {
      calls.replaced = true;
    } else {
      calls.exists = false;
    }
  };
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    {
      // Before the change: refused before its lock is asked for.
      MemoryWorld world(oldCavernOne());
      goneWith(world.calls, replaced);
      EXPECT_EQ(messageOf([&] { ChangeSection section(world.file); }), "Path not found");
      EXPECT_TRUE(world.calls.writes.empty());
      EXPECT_TRUE(world.calls.locks.empty());
      EXPECT_FALSE(world.calls.stopsHeld);
    }
    {
      // While the change holds the lock: what it wrote went to the file it
      // has open, and is not reported stored, nor flushed.
      MemoryWorld world(oldCavernOne());
      ChangeSection section(world.file);
      world.file.writeCavern(1, cavernWithWall({"NEW"}));
      goneWith(world.calls, replaced);
      EXPECT_EQ(messageOf([&] { section.finish(); }), "Path not found");
      EXPECT_EQ(world.calls.writes.size(), 1u);
      const auto& events = world.calls.events;
      EXPECT_EQ(std::count(events.begin(), events.end(), Event::kSync), 0);
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events[events.size() - 2], Event::kUnlock);
      EXPECT_EQ(events.back(), Event::kReleaseStops);
      EXPECT_FALSE(world.calls.stopsHeld);
    }
  }
}

TEST(CavernFileSections, AFailedFlushIsReported) {
  struct Case {
    int error;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{EIO, "Device fault"}, {ENOSPC, "Disk full"}, {EDQUOT, "Disk full"}}) {
    SCOPED_TRACE(strerror(c.error));
    MemoryWorld world;
    world.calls.failCall(MemoryFileCalls::Call::kSync, 1, c.error);
    ChangeSection section(world.file);
    world.file.writeCavern(1, CavernRecord{});
    EXPECT_EQ(messageOf([&] { section.finish(); }), c.message);
  }
}

TEST(CavernFileSections, LocksRefusedLeaveTheRunUnlocked) {
  MemoryWorld world;
  world.calls.failCall(MemoryFileCalls::Call::kLock, 1, ENOLCK, /*fromThenOn=*/true);
  {
    ChangeSection section(world.file);
    world.file.writeCavern(1, cavernWithWall({"HELLO"}));
    section.finish();
  }
  EXPECT_EQ(world.calls.contents.substr(1024, 7), textItem("HELLO"));
  EXPECT_EQ(world.calls.events.back(), Event::kSync);
}

std::vector<off_t> everyLane() {
  std::vector<off_t> lanes;
  for (int i = 0; i < kLaneCount; ++i) lanes.push_back(kFirstLaneLockByte + i);
  return lanes;
}

// The bytes whose locks were granted and not let go again.
std::vector<int64_t> stillHeld(const std::vector<MemoryFileCalls::ByteLock>& locks) {
  std::vector<int64_t> held;
  for (const auto& lock : locks) {
    if (!lock.granted) continue;
    for (int64_t byte = lock.start; byte < lock.start + lock.length; ++byte) {
      auto at = std::find(held.begin(), held.end(), byte);
      if (lock.kind != RangeLock::kUnlock && at == held.end()) {
        held.push_back(byte);
      } else if (lock.kind == RangeLock::kUnlock && at != held.end()) {
        held.erase(at);
      }
    }
  }
  return held;
}

TEST(CavernFileSections, AReadWaitsOnlyOnWhatAChangeHoldsAndLetsItGoAtOnce) {
  struct Row {
    const char* what;
    std::vector<off_t> heldElsewhere;
    std::vector<int64_t> expected;  // the bytes locked shared, in order
  };
  const std::vector<Row> rows = {
      {"nothing held", {}, {kWorldLockByte}},
      {"a change waits for the world", {kGateLockByte}, {kGateLockByte, kWorldLockByte}},
      {"a change waits in every lane, another for the world",
       [] {
         auto held = everyLane();
         held.push_back(kGateLockByte);
         return held;
       }(),
       {ownLane(), kGateLockByte, kWorldLockByte}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryWorld world;
    world.calls.heldElsewhere = row.heldElsewhere;
    {
      ReadSection section(world.file);
      world.file.readName(1);
    }
    const auto& locks = world.calls.locks;
    ASSERT_EQ(locks.size(), 2 * row.expected.size());
    for (size_t i = 0; i < row.expected.size(); ++i) {
      const int64_t start = locks[2 * i].start;
      EXPECT_EQ(start, row.expected[i]) << i;
      EXPECT_EQ(locks[2 * i].kind, RangeLock::kShared) << i;
      EXPECT_EQ(locks[2 * i + 1].start, start) << i;
      EXPECT_EQ(locks[2 * i + 1].kind, RangeLock::kUnlock) << i;
    }
    // The world is read only while its lock is held.
    EXPECT_EQ(world.calls.events[world.calls.events.size() - 3], Event::kRead);
    EXPECT_EQ(world.calls.events.front(), Event::kHoldStops);
    EXPECT_EQ(world.calls.events.back(), Event::kReleaseStops);
  }
}

TEST(CavernFileSections, AWaitCutShortByATerminationEndsTheRunHoldingNothing) {
  struct Row {
    const char* what;
    bool change;
    std::vector<off_t> heldElsewhere;
    int nth;  // the lock call cut short
    int64_t cutAt;  // the byte it waits for
  };
  auto gateAndEveryLane = everyLane();
  gateAndEveryLane.push_back(kGateLockByte);
  // A change queues only when its try finds a byte held: here the world,
  // held by a read.
  const std::vector<Row> rows = {
      {"read, at the world", false, {}, 1, kWorldLockByte},
      {"read, in its lane", false, gateAndEveryLane, 1, ownLane()},
      {"read, at the gate", false, {kGateLockByte}, 1, kGateLockByte},
      {"change, in its lane", true, {kWorldLockByte}, 2, ownLane()},
      {"change, for the turn", true, {kWorldLockByte}, 3, kTurnLockByte},
      {"change, at the gate", true, {kWorldLockByte}, 4, kGateLockByte},
      {"change, for the world", true, {kWorldLockByte}, 6, kWorldLockByte},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryWorld world;
    world.calls.heldElsewhere = row.heldElsewhere;
    world.calls.failCall(MemoryFileCalls::Call::kLock, row.nth, EINTR);
    bool ended = false;
    try {
      if (row.change) {
        ChangeSection section(world.file);
      } else {
        ReadSection section(world.file);
      }
    } catch (const TerminationRequested&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(world.calls.writes.empty());
    EXPECT_TRUE(stillHeld(world.calls.locks).empty());
    // The call cut short was a wait, for the byte the row names.
    ASSERT_GE(world.calls.locks.size(), static_cast<size_t>(row.nth));
    EXPECT_TRUE(world.calls.locks[row.nth - 1].wait);
    EXPECT_EQ(world.calls.locks[row.nth - 1].start, row.cutAt);
    EXPECT_FALSE(world.calls.stopsHeld);
  }
}

// The stop signals are held while any lock is, and only then: once for a
// whole section, let go with its last lock, also when the lock is refused.
TEST(CavernFileSections, StopSignalsWaitWhileALockIsHeld) {
  struct Row {
    const char* what;
    bool change;
    bool refused;
  };
  for (const Row& row : {Row{"read", false, false}, Row{"change", true, false}, Row{"change unlocked", true, true}}) {
    SCOPED_TRACE(row.what);
    MemoryWorld world;
    if (row.refused)
      world.calls.failCall(MemoryFileCalls::Call::kLock, 1, ENOLCK,
                           /*fromThenOn=*/true);
    EXPECT_FALSE(world.calls.stopsHeld);
    if (row.change) {
      ChangeSection section(world.file);
      EXPECT_TRUE(world.calls.stopsHeld);
      world.file.writeCavern(1, CavernRecord{});
      section.finish();
    } else {
      ReadSection section(world.file);
      EXPECT_TRUE(world.calls.stopsHeld);
      world.file.readCavern(1);
    }
    EXPECT_FALSE(world.calls.stopsHeld);
    const auto& events = world.calls.events;
    EXPECT_EQ(std::count(events.begin(), events.end(), Event::kHoldStops), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), Event::kReleaseStops), 1);
    // Nothing of the file is touched outside the hold but the flush.
    auto held = std::find(events.begin(), events.end(), Event::kHoldStops);
    auto released = std::find(events.begin(), events.end(), Event::kReleaseStops);
    for (auto e = events.begin(); e != events.end(); ++e) {
      if (e < held || e > released) {
        EXPECT_EQ(*e, Event::kSync);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The real file.

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/undermoot-store-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixCavernFile, TheSameBytesOnARealFile) {
  TempFolder folder;
  std::string path = folder.file("UMOOTX");
  PosixFileCalls calls;
  {
    CavernFile file(calls, path);
    file.open();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // created empty
    EXPECT_EQ(file.readCavern(1), CavernRecord{});
    file.writeCavern(1, cavernWithWall({"HELLO"}));
    std::string expected(1794, '\0');
    putItem(expected, 1024, bytes({0x05, 0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F}));
    EXPECT_TRUE(sameImage(expected, contentsOf(path)));

    CavernRecord built;
    built.name = "NEW";
    built.tunnels[0] = 1;
    file.writeCavern(2, built);
    EXPECT_EQ(std::filesystem::file_size(path), 3714u);
    EXPECT_EQ(contentsOf(path).substr(2048, 4), kOne);
    EXPECT_EQ(file.readCavern(2), built);
    EXPECT_EQ(file.readCavern(1).wall[0], "HELLO");
  }
  // A second run finds the world as the first left it.
  CavernFile again(calls, path);
  again.open();
  EXPECT_EQ(again.readName(2), "NEW");
  EXPECT_EQ(again.readTunnels(2).tunnels[0], 1.0F);
}

TEST(PosixCavernFile, AFileCutShortReadsZerosBeyondItsEnd) {
  TempFolder folder;
  std::string path = folder.file("UMOOTX");
  {
    std::ofstream out(path, std::ios::binary);
    out << textItem("HELLO").substr(0, 5);
  }
  PosixFileCalls calls;
  CavernFile file(calls, path);
  file.open();
  EXPECT_EQ(hexOf(file.readCavern(1).name), hexOf(std::string("HEL\0\0", 5)));
  EXPECT_EQ(contentsOf(path).size(), 5u);  // reading changes nothing
}

TEST(PosixCavernFile, ANewFileHasMode0666LessTheUmask) {
  TempFolder folder;
  for (mode_t mask : {022, 027, 002}) {
    SCOPED_TRACE(mask);
    std::string path = folder.file("UMOOTX" + std::to_string(mask));
    mode_t old = umask(mask);
    PosixFileCalls calls;
    CavernFile file(calls, path);
    file.open();
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(PosixCavernFile, AFolderNamedLikeTheFile) {
  TempFolder folder;
  std::string path = folder.file("UMOOTX");
  std::filesystem::create_directory(path);
  PosixFileCalls calls;
  CavernFile file(calls, path);
  EXPECT_EQ(messageOf([&] { file.open(); }), "Path/File access error");
}

TEST(PosixCavernFile, AMissingFolderIsPathNotFound) {
  TempFolder folder;
  PosixFileCalls calls;
  CavernFile file(calls, folder.file("missing/UMOOTX"));
  EXPECT_EQ(messageOf([&] { file.open(); }), "Path not found");
}

// Only a regular file is a world. Anything else under the name is refused
// at once, before a byte is read, and what it leads to is left alone.
TEST(PosixCavernFile, OnlyARegularFileIsAWorld) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& name, const std::string& elsewhere)> make;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a file", [](const std::string& name, const std::string& elsewhere) {
         std::ofstream(elsewhere, std::ios::binary) << "PRIVATE";
         return symlink(elsewhere.c_str(), name.c_str()) == 0;
       }},
      {"a dangling symbolic link", [](const std::string& name, const std::string& elsewhere) {
         return symlink(elsewhere.c_str(), name.c_str()) == 0;
       }},
      {"a FIFO", [](const std::string& name, const std::string&) { return mkfifo(name.c_str(), 0666) == 0; }},
      {"a character device", [](const std::string& name, const std::string&) {
         return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // the null device
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    std::string name = folder.file("UMOOTX");
    std::string elsewhere = folder.file("elsewhere");
    if (!c.make(name, elsewhere)) {
      ADD_FAILURE() << "could not make it: " << strerror(errno);
      continue;
    }
    PosixFileCalls calls;
    CavernFile file(calls, name);
    EXPECT_EQ(messageOf([&] { file.open(); }), "Path/File access error");
    CavernFile reader(calls, name);
    EXPECT_EQ(messageOf([&] { reader.openReadOnly(); }), "Path/File access error");
    struct stat status {};
    if (lstat(elsewhere.c_str(), &status) == 0) {
      EXPECT_EQ(contentsOf(elsewhere), "PRIVATE");
    } else {
      EXPECT_EQ(errno, ENOENT) << "the dangling link made a file";
    }
  }
}

// In a child whose standard input, output and error are closed, the data file
// must still land on a descriptor of 3 or above.
// What another open file of the world sees held, as F_OFD_GETLK tells it:
// 'W' a write lock, 'R' a read lock, '-' nothing.
char heldOnByte(int fd, int64_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return '?';
  return lock.l_type == F_UNLCK ? '-' : lock.l_type == F_WRLCK ? 'W' : 'R';
}

// On the kernel's locks, with nobody else there: a change holds the world
// alone and has let go of the gate and the turn it tried for with it; a read
// holds the world shared and nothing else; nothing is held afterwards.
TEST(PosixCavernFile, WithNobodyThereASectionHoldsTheWorldOnly) {
  TempFolder folder;
  std::string path = folder.file("UMOOTX");
  PosixFileCalls calls;
  CavernFile file(calls, path);
  file.open();
  int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  auto seen = [&] {
    std::string held;
    for (int64_t byte : {kWorldLockByte, kGateLockByte, kTurnLockByte}) held += heldOnByte(other, byte);
    for (int i = 0; i < kLaneCount; ++i) held += heldOnByte(other, kFirstLaneLockByte + i);
    return held;
  };
  {
    ChangeSection section(file);
    EXPECT_EQ(seen(), "W----------");
    section.finish();
  }
  EXPECT_EQ(seen(), "-----------");
  {
    ReadSection section(file);
    EXPECT_EQ(seen(), "R----------");
  }
  EXPECT_EQ(seen(), "-----------");
  ::close(other);
}

TEST(PosixCavernFile, NeverOnDescriptorsZeroToTwo) {
  TempFolder folder;
  std::string path = folder.file("UMOOTX");
  for (int closed : {1, 3, 7}) {  // bits: which of 0, 1, 2 are closed
    SCOPED_TRACE(closed);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd = 0; fd < 3; ++fd) {
        if (closed & (1 << fd)) ::close(fd);
      }
      PosixFileCalls calls;
      int fd = calls.open(path.c_str(), O_RDWR | O_CREAT, 0666);
      bool good = fd >= 3 && (fcntl(fd, F_GETFD) & FD_CLOEXEC);
      // The descriptors below 3 stay closed: the file was not left on one.
      for (int low = 0; low < 3; ++low) {
        if ((closed & (1 << low)) && fcntl(low, F_GETFD) != -1) good = false;
      }
      CavernFile file(calls, path);
      file.open();
      file.writeCavern(1, cavernWithWall({"HELLO"}));
      _exit(good ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contentsOf(path).size(), 1794u);
  }
}

}  // namespace
