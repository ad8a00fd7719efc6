#include "admin/mending.h"

#include <algorithm>

namespace {

using Tunnels = std::array<CavernNumber, kTunnelSlots>;

// The slots (0 to 5) before the first empty one: the tunnels a visitor's
// MOVE lists.
int visibleSlots(const Tunnels& tunnels) {
  int count = 0;
  while (count < kTunnelSlots && tunnels[count] != 0) ++count;
  return count;
}

// "cavern A, tunnel S: to cavern B added" (or "cut").
std::string tunnelLine(int cavern, int slot, CavernNumber value, const char* done) {
  return "cavern " + std::to_string(cavern) + ", tunnel " + std::to_string(slot + 1) + ": " + describeTunnel(value) +
         " " + done;
}

// `slots` (0 to 5, as the cavern holds them now) taken out, the later
// tunnels moved down.
Tunnels withoutSlots(Tunnels tunnels, std::vector<int> slots) {
  std::sort(slots.rbegin(), slots.rend());
  for (int slot : slots) tunnels = withoutSlot(tunnels, slot);
  return tunnels;
}

// The first tunnel slot (0 to 5) of a cavern that lies past a page boundary
// of the file, where slots lie on both sides of it.
std::optional<int> firstSlotPastBoundary(int cavern) {
  std::optional<int> item = itemPastPageBoundary(static_cast<CavernNumber>(cavern));
  if (!item || *item <= kFirstTunnelItem || *item >= kCreatorItem) return std::nullopt;
  return *item - kFirstTunnelItem;
}

// A used cavern's tunnels after its first empty slot, which no visitor
// sees and no count takes in: a cut or a vacate torn by a power cut leaves
// copies of tunnels before the gap there. One that the cavern at its other
// end has a way back for, not counted yet, moves up to close the gap; the
// others are cleared, so that a tunnel added later into the empty slot
// does not bring them back into sight.
std::optional<Mend> settleStrayTunnels(const Survey& survey, const SurveyedCavern& cavern) {
  const int first = visibleSlots(cavern.tunnels);
  const std::string gap = " (after the empty tunnel " + std::to_string(first + 1) + ")";
  Mend mend;
  Tunnels after{};
  std::copy(cavern.tunnels.begin(), cavern.tunnels.begin() + first, after.begin());
  int next = first;
  for (int slot = first + 1; slot < kTunnelSlots; ++slot) {
    const CavernNumber value = cavern.tunnels[slot];
    if (value == 0) continue;
    std::optional<int> to = tunnelTarget(value);
    const int movedAlready = static_cast<int>(std::count(after.begin() + first, after.begin() + next, value));
    const bool wanted = to && survey.cavern(*to).used() &&
                        tunnelsBetween(survey.cavern(*to), cavern.number) > tunnelsBetween(cavern, *to) + movedAlready;
    if (wanted) {
      after[next] = value;
      mend.lines.push_back(tunnelLine(cavern.number, slot, value, "moved") + " to tunnel " +
                           std::to_string(next + 1) + gap);
      ++next;
    } else {
      mend.lines.push_back(tunnelLine(cavern.number, slot, value, "cut") + gap);
    }
  }
  if (mend.lines.empty()) return std::nullopt;
  mend.writes.push_back({cavern.number, MendWrite::Kind::kTunnels, after});
  return mend;
}

// The tunnels that lead to the vacant cavern `to`, settled together: each
// cavern that keeps a tunnel once its tunnels there are cut has them cut
// (a vacate finished, a BUILD torn before its new cavern had tunnel 1
// undone); one that would keep none has its tunnels there given a way
// back, and `to` is written as DIG writes a slot it digs into.
std::optional<Mend> mendTunnelsTo(const Survey& survey, const SurveyedCavern& to,
                                  std::vector<std::string>& unmendable) {
  Mend mend;
  Tunnels back{};
  int backCount = 0;
  for (const SurveyedCavern& from : survey.caverns) {
    if (!from.used() || from.number == to.number) continue;
    std::vector<int> slots;
    for (int slot = 0; slot < visibleSlots(from.tunnels); ++slot) {
      if (tunnelTarget(from.tunnels[slot]) == to.number) slots.push_back(slot);
    }
    if (slots.empty()) continue;
    Tunnels after = withoutSlots(from.tunnels, slots);
    if (after[0] != 0) {
      for (int slot : slots) mend.lines.push_back(tunnelLine(from.number, slot, from.tunnels[slot], "cut"));
      mend.writes.push_back({from.number, MendWrite::Kind::kTunnels, after});
      continue;
    }
    const std::string lead = "cavern " + std::to_string(from.number) + ", tunnel " + std::to_string(slots[0] + 1) +
                             ": leads to the vacant cavern " + std::to_string(to.number) + ", not mended: ";
    if (!to.damaged.empty()) {
      unmendable.push_back(lead + "its " + itemName(to.damaged.front()) + " is damaged (erase it first)");
      return std::nullopt;
    }
    if (backCount + static_cast<int>(slots.size()) > kTunnelSlots) {
      unmendable.push_back(lead + "it has no free tunnel slot for the way back");
      return std::nullopt;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      back[backCount] = static_cast<CavernNumber>(from.number);
      mend.lines.push_back(tunnelLine(to.number, backCount, back[backCount], "added"));
      ++backCount;
    }
  }
  if (backCount > 0) mend.writes.push_back({to.number, MendWrite::Kind::kMadeUsed, back});
  if (mend.writes.empty()) return std::nullopt;
  return mend;
}

// Caverns A and B whose tunnel counts differ, settled together. Where the
// cavern with more crosses a page boundary inside its tunnels and holds
// copies on both sides of it, the copies past the boundary are what a torn
// cut (or a DIG cut short) left, and are cut first. The rest of the surplus
// becomes tunnels added to the cavern with fewer, as far as it has free
// slots, else tunnels cut from the other, its last first, never its last.
std::optional<Mend> mendPair(const SurveyedCavern& a, const SurveyedCavern& b, std::vector<std::string>& unmendable) {
  const int there = tunnelsBetween(a, b.number);
  const int back = tunnelsBetween(b, a.number);
  const SurveyedCavern& fewer = there < back ? a : b;
  const SurveyedCavern& more = there < back ? b : a;
  int surplus = std::abs(there - back);
  const int visible = visibleSlots(more.tunnels);
  auto leadsToFewer = [&](int slot) { return tunnelTarget(more.tunnels[slot]) == fewer.number; };

  std::vector<int> cuts;  // slots of `more`, as it holds them now
  if (std::optional<int> past = firstSlotPastBoundary(more.number)) {
    bool below = false;
    for (int slot = 0; slot < std::min(*past, visible); ++slot) below = below || leadsToFewer(slot);
    for (int slot = *past; below && slot < visible && surplus > 0; ++slot) {
      if (!leadsToFewer(slot)) continue;
      cuts.push_back(slot);
      --surplus;
    }
  }
  Tunnels added = fewer.tunnels;
  std::vector<int> addedSlots;
  for (int slot = visibleSlots(added); slot < kTunnelSlots && surplus > 0; ++slot, --surplus) {
    added[slot] = static_cast<CavernNumber>(more.number);
    addedSlots.push_back(slot);
  }
  for (int slot = visible - 1; slot >= 0 && surplus > 0; --slot) {
    if (!leadsToFewer(slot) || std::find(cuts.begin(), cuts.end(), slot) != cuts.end()) continue;
    std::vector<int> tried = cuts;
    tried.push_back(slot);
    if (withoutSlots(more.tunnels, tried)[0] == 0) break;
    cuts = tried;
    --surplus;
  }
  if (surplus > 0) {
    unmendable.push_back("caverns " + std::to_string(a.number) + " and " + std::to_string(b.number) +
                         ": not mended: cavern " + std::to_string(fewer.number) +
                         " has no free tunnel slot, and cutting would leave cavern " + std::to_string(more.number) +
                         " with no tunnel");
  }
  Mend mend;
  std::sort(cuts.begin(), cuts.end());
  for (int slot : cuts) mend.lines.push_back(tunnelLine(more.number, slot, more.tunnels[slot], "cut"));
  for (int slot : addedSlots) mend.lines.push_back(tunnelLine(fewer.number, slot, added[slot], "added"));
  if (!cuts.empty()) mend.writes.push_back({more.number, MendWrite::Kind::kTunnels, withoutSlots(more.tunnels, cuts)});
  if (!addedSlots.empty()) mend.writes.push_back({fewer.number, MendWrite::Kind::kTunnels, added});
  if (mend.writes.empty()) return std::nullopt;
  return mend;
}

bool ledToByAUsedCavern(const Survey& survey, int number) {
  return std::any_of(survey.caverns.begin(), survey.caverns.end(), [&](const SurveyedCavern& from) {
    return from.used() && tunnelsBetween(from, number) > 0;
  });
}

}  // namespace

// Works on a copy and needs a slot from 0 to 5: 4 9 2 0 0 0 without slot 1 becomes 4 2 0 0 0 0.
std::array<CavernNumber, kTunnelSlots> withoutSlot(std::array<CavernNumber, kTunnelSlots> tunnels, int slot) {
  for (int i = slot; i + 1 < kTunnelSlots; ++i) tunnels[i] = tunnels[i + 1];
  tunnels[kTunnelSlots - 1] = 0;
  return tunnels;
}

std::optional<Mend> nextMend(const Survey& survey, std::vector<std::string>& unmendable) {
  for (const SurveyedCavern& cavern : survey.caverns) {
    if (!cavern.used()) continue;
    if (std::optional<Mend> mend = settleStrayTunnels(survey, cavern)) return mend;
  }
  for (const SurveyedCavern& to : survey.caverns) {
    if (to.used()) continue;
    if (std::optional<Mend> mend = mendTunnelsTo(survey, to, unmendable)) return mend;
  }
  for (int a = 1; a <= kMaxCaverns; ++a) {
    for (int b = a + 1; b <= kMaxCaverns; ++b) {
      const SurveyedCavern& first = survey.cavern(a);
      const SurveyedCavern& second = survey.cavern(b);
      if (!first.used() || !second.used()) continue;
      if (tunnelsBetween(first, b) == tunnelsBetween(second, a)) continue;
      if (std::optional<Mend> mend = mendPair(first, second, unmendable)) return mend;
    }
  }
  // A vacant cavern that nothing leads to any more, holding what a torn
  // vacate left or a torn BUILD wrote first: cleared, as vacate leaves a
  // slot, so that no DIG links into a name left there.
  for (const SurveyedCavern& cavern : survey.caverns) {
    if (cavern.used() || cavern.number == 1 || ledToByAUsedCavern(survey, cavern.number)) continue;
    std::string stray = strayItems(cavern);
    if (stray.empty()) continue;
    return Mend{{{cavern.number, MendWrite::Kind::kCleared, {}}},
                {"cavern " + std::to_string(cavern.number) + ": vacant, emptied of " + stray}};
  }
  return std::nullopt;
}

void applyMend(Survey& survey, const Mend& mend) {
  for (const MendWrite& write : mend.writes) {
    SurveyedCavern& cavern = survey.caverns[write.cavern - 1];
    cavern.tunnels = write.tunnels;
    if (write.kind == MendWrite::Kind::kCleared) {
      cavern = SurveyedCavern{};
      cavern.number = write.cavern;
      cavern.name = cavern.creator = "";
      cavern.wall.fill("");
    }
  }
}
