// The shared vocabulary of the program: cavern numbers, the cavern record and
// the limits every part of the program agrees on.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

// A cavern slot number, 1 to kMaxCaverns; 0 in a tunnel slot means no tunnel.
// It is a single-precision real because that is how the data file stores it,
// and a damaged file may hold any value, fractions and NaN included.
using CavernNumber = float;

constexpr int kMaxCaverns = 50;
constexpr int kTunnelSlots = 6;
constexpr int kWallLines = 7;
constexpr int kMaxLineLength = 56;     // names and wall lines
constexpr int kMaxCreatorLength = 20;  // a cavern's creator
constexpr int kMaxEntriesPerWrite = 7;

struct CavernRecord {
  std::string name;
  std::array<CavernNumber, kTunnelSlots> tunnels{};
  std::string creator;
  std::array<std::string, kWallLines> wall;  // wall[0] is line 1, the oldest

  bool operator==(const CavernRecord&) const = default;
};

// Every failure of the terminal or of the data file ends the run; it travels
// up to the top of the run as this exception, carrying the message the
// visitor is shown.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};
