// What mend does: finishes what a change stopped between its two writes
// left, one tunnel at a time, each decided from the world as it was just
// read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "admin/survey.h"

// The tunnels of a cavern with slot `slot` (0 to 5) taken out and the later
// ones moved down, so that the first empty slot still ends the list.
std::array<CavernNumber, kTunnelSlots> withoutSlot(std::array<CavernNumber, kTunnelSlots> tunnels, int slot);

// One tunnel added to a cavern or cut from it.
struct Mend {
  int cavern = 0;
  int slot = 0;  // 1 to 6: the tunnel added, or the one cut
  int to = 0;    // the cavern that tunnel leads to
  bool added = false;
  std::array<CavernNumber, kTunnelSlots> tunnels{};  // the cavern's tunnels after the mend
  // The cavern was vacant: it is written as DIG writes a slot it digs into,
  // its texts as they are and the tunnel back in slot 1.
  bool wasVacant = false;

  // "cavern A, tunnel S: to cavern B added" (or "cut").
  std::string text() const;
};

// The first mend the world needs, or none; `unmendable` is given what
// cannot be mended, one line each, in the order met.
std::optional<Mend> nextMend(const Survey& survey, std::vector<std::string>& unmendable);

// The survey as it is after `mend`, for a run that writes nothing.
void applyMend(Survey& survey, const Mend& mend);
