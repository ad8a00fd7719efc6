// cut: a tunnel taken away with its way back.
#include <algorithm>
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "admin/mending.h"

std::array<CavernNumber, kTunnelSlots> tunnelsOf(CavernFile& file, int number) {
  std::array<CavernNumber, kTunnelSlots> tunnels{};
  for (int i = 0; i < kTunnelSlots; ++i) {
    tunnels[i] = file.readNumber(static_cast<CavernNumber>(number), kFirstTunnelItem + i);
  }
  return tunnels;
}

// A used cavern never becomes vacant again: BUILD would build over it, and
// a vacant cavern 1 ends every DIG's search at once.
void refuseEmptied(const std::vector<int>& emptied, const std::string& what) {
  if (emptied.empty()) return;
  throw CannotRun{what + " would leave " + cavernList(emptied) +
                  " with no tunnel; a used cavern never becomes vacant (vacate takes the top cavern away)"};
}

namespace {

// A cut never splits the world unless forced: every used cavern that a
// visitor reaches from cavern 1 now (`survey.reachable`) must still be
// reached through the tunnels as they would be (`after`).
void refuseCutOff(const Survey& survey, const std::array<bool, kMaxCaverns>& after) {
  std::vector<int> cutOff;
  for (const SurveyedCavern& cavern : survey.caverns) {
    const int n = cavern.number;
    if (survey.reachable[n - 1] && !after[n - 1]) cutOff.push_back(n);
  }
  if (cutOff.empty()) return;
  throw CannotRun{"the cut would leave " + cavernList(cutOff) +
                  " out of reach from cavern 1 (cut --force cuts all the same; vacate takes a part cut off away "
                  "from its top cavern down, DIG joins it again)"};
}

}  // namespace

// Takes tunnel SLOT away from cavern N and the last tunnel of the cavern it
// leads to that leads back to N, so that no tunnel is left one way. An
// empty slot with tunnels after it may be cut too, which closes the gap.
// Both ends are judged before either is written, and so is what a visitor
// could still reach from cavern 1.
int runCut(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--both", "--force"});
  const std::vector<std::string>& words = split.operands;
  if (words.size() != 2) throw CannotRun{"usage: undermoot-admin cut [--force] N SLOT"};
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  int slot = parseNumber(words[1], 1, kTunnelSlots, "the tunnel slot");
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);

  auto tunnels = tunnelsOf(file, number);
  if (number != 1 && tunnels[0] == 0) throw CannotRun{"cavern " + std::to_string(number) + " is vacant"};
  CavernNumber cut = tunnels[slot - 1];
  bool laterTunnel = false;
  for (int i = slot; i < kTunnelSlots; ++i) laterTunnel = laterTunnel || tunnels[i] != 0;
  if (cut == 0 && !laterTunnel) {
    throw CannotRun{"cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " holds no tunnel"};
  }
  auto after = withoutSlot(tunnels, slot - 1);
  // The cavern at the other end, 0 for none: a damaged number leads
  // nowhere, and a tunnel of a cavern to itself (only damage makes one) has
  // no other end.
  int target = tunnelTarget(cut).value_or(0);
  if (target == number) target = 0;
  int backSlot = -1;
  std::array<CavernNumber, kTunnelSlots> targetTunnels{};
  std::array<CavernNumber, kTunnelSlots> targetAfter{};
  if (target != 0) {
    targetTunnels = tunnelsOf(file, target);
    for (int i = 0; i < kTunnelSlots && targetTunnels[i] != 0; ++i) {
      if (tunnelTarget(targetTunnels[i]) == number) backSlot = i;
    }
    if (backSlot >= 0) targetAfter = withoutSlot(targetTunnels, backSlot);
  }
  std::vector<int> emptied;
  if (tunnels[0] != 0 && after[0] == 0) emptied.push_back(number);
  if (backSlot >= 0 && targetTunnels[0] != 0 && targetAfter[0] == 0) emptied.push_back(target);
  std::sort(emptied.begin(), emptied.end());
  refuseEmptied(emptied, "the cut");
  if (!has(split, "--force")) {
    Survey survey = surveyWorld(file, file.identity().size);
    survey.caverns[number - 1].tunnels = after;
    if (backSlot >= 0) survey.caverns[target - 1].tunnels = targetAfter;
    refuseCutOff(survey, reachableCaverns(survey));
  }

  file.reserve(tunnelsRange(static_cast<CavernNumber>(number)));
  if (backSlot >= 0) file.reserve(tunnelsRange(static_cast<CavernNumber>(target)));
  file.writeTunnels(static_cast<CavernNumber>(number), after);
  if (backSlot >= 0) file.writeTunnels(static_cast<CavernNumber>(target), targetAfter);
  section.finish();

  std::string done =
      "cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " (" + describeTunnel(cut) + ")";
  std::cout << done << " cut\n";
  if (backSlot >= 0) {
    std::string back = "cavern " + std::to_string(target) + ", tunnel " + std::to_string(backSlot + 1) +
                       " (to cavern " + std::to_string(number) + ")";
    std::cout << back << " cut\n";
    done += " and " + back;
  } else if (target != 0) {
    std::cout << "cavern " << target << " has no tunnel back to cavern " << number << "\n";
  }
  log.changed("cut", done);
  return kFine;
}
