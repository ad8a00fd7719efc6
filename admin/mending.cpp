/*
 * Chooses the next single repair for a world whose tunnels differ in number between two used
 * caverns or lead to a vacant one. nextMend takes unequal pairs first, then tunnels to vacant
 * caverns, and gives the mended cavern's whole new tunnel list; nothing is written to the file
 * here. An answer holds for the survey it was made from, so the next call needs a fresh survey or
 * one changed by applyMend.
 */
#include "admin/mending.h"

namespace {

// The first slot (0 to 5) that holds no tunnel, as BUILD and DIG find it.
std::optional<int> firstFreeSlot(const SurveyedCavern& cavern) {
  for (int slot = 0; slot < kTunnelSlots; ++slot) {
    if (cavern.tunnels[slot] == 0) return slot;
  }
  return std::nullopt;
}

// Caverns A and B whose tunnel counts differ: tunnels are added to the one
// with fewer, else the surplus of the other is cut, its last first.
std::optional<Mend> mendPair(const SurveyedCavern& a, const SurveyedCavern& b, std::vector<std::string>& unmendable) {
  // The counts must differ, which nextMend sees to. If cavern 3 has one tunnel to 7, and 7 holds 5
  // 0 0 0 0 0, then there is 1 and back is 0, so 7 gains a tunnel to 3 in slot 2.
  int there = tunnelsBetween(a, b.number);
  int back = tunnelsBetween(b, a.number);
  const SurveyedCavern& fewer = there < back ? a : b;
  const SurveyedCavern& more = there < back ? b : a;
  if (std::optional<int> free = firstFreeSlot(fewer)) {
    Mend mend{fewer.number, *free + 1, more.number, true, fewer.tunnels};
    mend.tunnels[*free] = static_cast<CavernNumber>(more.number);
    return mend;
  }
  // The larger count is at least 1, and this loop ends at the same empty slot as tunnelsBetween,
  // so last is set before it serves as an index.
  int last = -1;
  for (int slot = 0; slot < kTunnelSlots && more.tunnels[slot] != 0; ++slot) {
    if (tunnelTarget(more.tunnels[slot]) == fewer.number) last = slot;
  }
  auto after = withoutSlot(more.tunnels, last);
  if (after[0] == 0) {
    unmendable.push_back("caverns " + std::to_string(a.number) + " and " + std::to_string(b.number) +
                         ": not mended: cavern " + std::to_string(fewer.number) +
                         " has no free tunnel slot, and cutting would leave cavern " + std::to_string(more.number) +
                         " with no tunnel");
    return std::nullopt;
  }
  return Mend{more.number, last + 1, fewer.number, false, after};
}

// A tunnel of `from` that leads to the vacant cavern `to`: cut, unless that
// leaves a used cavern with no tunnel; then `to` gets the tunnel back.
std::optional<Mend> mendVacantTunnel(const SurveyedCavern& from, int slot, const SurveyedCavern& to,
                                     std::vector<std::string>& unmendable) {
  auto after = withoutSlot(from.tunnels, slot);
  if (after[0] != 0 || !from.used()) return Mend{from.number, slot + 1, to.number, false, after};
  // One damaged item is enough to refuse, and only the first is named.
  for (int item : to.damaged) {
    unmendable.push_back("cavern " + std::to_string(from.number) + ", tunnel " + std::to_string(slot + 1) +
                         ": leads to the vacant cavern " + std::to_string(to.number) + ", not mended: its " +
                         itemName(item) + " is damaged (erase it first)");
    return std::nullopt;
  }
  Mend mend{to.number, 1, from.number, true, to.tunnels, true};
  mend.tunnels[0] = static_cast<CavernNumber>(from.number);
  return mend;
}

}  // namespace

// Works on a copy and needs a slot from 0 to 5: 4 9 2 0 0 0 without slot 1 becomes 4 2 0 0 0 0.
std::array<CavernNumber, kTunnelSlots> withoutSlot(std::array<CavernNumber, kTunnelSlots> tunnels, int slot) {
  for (int i = slot; i + 1 < kTunnelSlots; ++i) tunnels[i] = tunnels[i + 1];
  tunnels[kTunnelSlots - 1] = 0;
  return tunnels;
}

std::string Mend::text() const {
  return "cavern " + std::to_string(cavern) + ", tunnel " + std::to_string(slot) + ": to cavern " + std::to_string(to) +
         (added ? " added" : " cut");
}

// Lines are only added to unmendable, so a pair that stays unmendable is reported again at the
// next call.
std::optional<Mend> nextMend(const Survey& survey, std::vector<std::string>& unmendable) {
  for (int a = 1; a <= kMaxCaverns; ++a) {
    for (int b = a + 1; b <= kMaxCaverns; ++b) {
      const SurveyedCavern& first = survey.cavern(a);
      const SurveyedCavern& second = survey.cavern(b);
      if (!first.used() || !second.used()) continue;
      if (tunnelsBetween(first, b) == tunnelsBetween(second, a)) continue;
      if (std::optional<Mend> mend = mendPair(first, second, unmendable)) return mend;
    }
  }
  for (const SurveyedCavern& from : survey.caverns) {
    for (int slot = 0; slot < kTunnelSlots; ++slot) {
      std::optional<int> to = tunnelTarget(from.tunnels[slot]);
      if (!to || survey.cavern(*to).used()) continue;
      if (std::optional<Mend> mend = mendVacantTunnel(from, slot, survey.cavern(*to), unmendable)) return mend;
    }
  }
  return std::nullopt;
}

// used() follows the new tunnels at once; reachable stays as surveyed, but nextMend does not read
// it.
void applyMend(Survey& survey, const Mend& mend) { survey.caverns[mend.cavern - 1].tunnels = mend.tunnels; }
