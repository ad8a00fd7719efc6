// vacate: the top cavern taken away, and the tunnels to it.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "admin/mending.h"

namespace {

// No tunnel and no text in the cavern, nor a damaged one.
bool holdsNothing(CavernFile& file, int number) {
  for (CavernNumber tunnel : tunnelsOf(file, number)) {
    if (tunnel != 0) return false;
  }
  for (int item = kNameItem; item <= kRecordsPerCavern; ++item) {
    if (item >= kFirstTunnelItem && item < kCreatorItem) continue;
    try {
      if (!file.readText(static_cast<CavernNumber>(number), item).empty()) return false;
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::kDamagedText) throw;
      return false;
    }
  }
  return true;
}

}  // namespace

// Empties cavern N for good and cuts every tunnel that leads to it. Only
// the top used cavern, and never cavern 1, so that DIG's search (which
// ends at the first vacant slot) and BUILD's free slot find what they
// always did. Cavern N is zeroed first: a run stopped before the tunnels
// are cut leaves tunnels to a vacant cavern, which mend cuts. A cavern
// that holds nothing and that no tunnel leads to is left as it is: a
// vacant one that still holds something is vacated (so a vacate stopped
// half way is finished).
int runVacate(const Arguments& args, OperatorLog& log) {
  std::vector<std::string> words = expectWords(args, 1, 1, "undermoot-admin vacate N");
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  if (number == 1) throw CannotRun{"cavern 1, where every visit starts, is never vacated"};
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);
  for (int above = number + 1; above <= kMaxCaverns; ++above) {
    if (file.readNumber(static_cast<CavernNumber>(above), kFirstTunnelItem) != 0) {
      throw CannotRun{"cavern " + std::to_string(above) + " above cavern " + std::to_string(number) +
                      " is used; only the top cavern is vacated"};
    }
  }
  struct Cut {
    int cavern;
    std::array<CavernNumber, kTunnelSlots> after;
    std::vector<int> slots;  // 1 to 6, as the file holds them before
  };
  std::vector<Cut> cuts;
  std::vector<int> emptied;
  for (int other = 1; other <= kMaxCaverns; ++other) {
    if (other == number) continue;
    auto tunnels = tunnelsOf(file, other);
    Cut cut{other, tunnels, {}};
    for (int slot = kTunnelSlots - 1; slot >= 0; --slot) {
      if (tunnelTarget(tunnels[slot]) != number) continue;
      cut.after = withoutSlot(cut.after, slot);
      cut.slots.insert(cut.slots.begin(), slot + 1);
    }
    if (cut.slots.empty()) continue;
    if (tunnels[0] != 0 && cut.after[0] == 0) emptied.push_back(other);
    cuts.push_back(cut);
  }
  refuseEmptied(emptied, "vacating cavern " + std::to_string(number));
  if (cuts.empty() && holdsNothing(file, number)) {
    section.finish();
    std::cout << "cavern " << number << " is vacant and holds nothing; nothing to do\n";
    return kFine;
  }

  const auto at = static_cast<CavernNumber>(number);
  // Room for the tunnels first; zeroCavern makes its own before it writes.
  for (const Cut& cut : cuts) file.reserve(tunnelsRange(static_cast<CavernNumber>(cut.cavern)));
  file.zeroCavern(at);
  for (const Cut& cut : cuts) file.writeTunnels(static_cast<CavernNumber>(cut.cavern), cut.after);
  section.finish();

  std::string done = "cavern " + std::to_string(number) + " vacated";
  std::cout << done << "\n";
  for (const Cut& cut : cuts) {
    for (int slot : cut.slots) {
      std::string line = "cavern " + std::to_string(cut.cavern) + ", tunnel " + std::to_string(slot) + " (to cavern " +
                         std::to_string(number) + ") cut";
      std::cout << line << "\n";
      done += "; " + line;
    }
  }
  log.changed("vacate", done);
  return kFine;
}
