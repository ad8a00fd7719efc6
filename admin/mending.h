// What mend does: finishes, or undoes, what a change stopped half way (a
// kill between two caverns, a power cut between two pages) left, one
// change at a time, each decided whole from the world as it was just read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "admin/survey.h"

// The tunnels of a cavern with slot `slot` (0 to 5) taken out and the later
// ones moved down, so that the first empty slot still ends the list.
std::array<CavernNumber, kTunnelSlots> withoutSlot(std::array<CavernNumber, kTunnelSlots> tunnels, int slot);

// One cavern written by a mend.
struct MendWrite {
  enum class Kind {
    kTunnels,  // its tunnels replaced
    // A vacant cavern given tunnels back, written as DIG writes a slot it
    // digs into: its texts as they are, its tunnels replaced.
    kMadeUsed,
    kCleared,  // a vacant cavern's stray items cleared, as vacate leaves it
  };
  int cavern = 0;
  Kind kind = Kind::kTunnels;
  std::array<CavernNumber, kTunnelSlots> tunnels{};  // the cavern's tunnels after the mend
};

// One change of the world: what it writes, and a line for each tunnel
// added, cut or cleared, as the world was before it.
struct Mend {
  std::vector<MendWrite> writes;
  std::vector<std::string> lines;
};

// The first change the world needs, or none; `unmendable` is given what
// cannot be mended, one line each, in the order met. Each change settles
// one thing whole (a cavern's stray tunnels, the tunnels to one vacant
// cavern, the tunnels between one pair, a vacant cavern's stray items), so
// that no later change undoes it.
std::optional<Mend> nextMend(const Survey& survey, std::vector<std::string>& unmendable);

// The survey as it is after `mend`, for a run that writes nothing.
void applyMend(Survey& survey, const Mend& mend);
