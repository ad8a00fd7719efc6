// What the operator's tool reads of a world, and what it makes of it: the
// rule check, the Graphviz map and the readable listing. Everything is read
// through CavernFile, item by item, so that one damaged item is reported as
// such while the items around it are still read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/cavern_file.h"
#include "world.h"

constexpr int64_t kLongestWorld = int64_t{kRecordLength} * kRecordsPerCavern * kMaxCaverns;
static_assert(kLongestWorld == 96000);

// One cavern slot as the file holds it. A text whose stored length is above
// what a record can hold is empty here and named in `damaged`.
struct SurveyedCavern {
  int number = 0;
  std::optional<std::string> name;
  std::array<CavernNumber, kTunnelSlots> tunnels{};
  std::optional<std::string> creator;
  std::array<std::optional<std::string>, kWallLines> wall;
  std::vector<int> damaged;  // items (1 to 15) whose stored length is above 126

  bool used() const { return tunnels[0] != 0; }
};

struct Survey {
  std::array<SurveyedCavern, kMaxCaverns> caverns;  // caverns[0] is cavern 1
  int64_t fileSize = 0;
  std::array<bool, kMaxCaverns> reachable{};  // through tunnels from cavern 1

  const SurveyedCavern& cavern(int number) const { return caverns[number - 1]; }
};

// Reads all 50 slots. A failure of the file other than a damaged length is
// thrown on as the Failure it is.
Survey surveyWorld(CavernFile& file, int64_t fileSize);

// The caverns a visitor reaches from cavern 1 through the tunnels of
// `survey` as they stand (reachable[0] is cavern 1's).
std::array<bool, kMaxCaverns> reachableCaverns(const Survey& survey);

// The cavern a tunnel value leads to, or nothing for 0 and for any value
// that is not a whole number from 1 to 50.
std::optional<int> tunnelTarget(CavernNumber value);

// A tunnel item for a report: "to cavern 4", "empty", "holding 2.5".
std::string describeTunnel(CavernNumber value);

// The tunnels of `from` that lead to cavern `to`, up to the first empty
// slot, as a visitor's MOVE lists them and check counts them.
int tunnelsBetween(const SurveyedCavern& from, int to);

struct Finding {
  bool note;  // a note does not make the world broken
  std::string text;
};
std::vector<Finding> checkWorld(const Survey& survey);

// What a vacant cavern holds that a vacant slot never needs: its name,
// creator, wall lines and tunnels after the empty tunnel 1, damaged or not,
// as "its name, its creator and wall lines"; empty when it holds nothing.
std::string strayItems(const SurveyedCavern& cavern);

std::string mapWorld(const Survey& survey);
std::string listCavern(const SurveyedCavern& cavern);

// The name of item `item` (1 to 15) for a report: "name", "tunnel 3" and
// so on, with the item number.
std::string itemName(int item);
