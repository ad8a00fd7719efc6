#include <optional>

#include "commands/commands.h"
#include "commands/free_tunnel_slot.h"

namespace {

// The lowest-numbered cavern bearing the name. The scan stops at the first
// vacant slot, after testing its name: a vacant slot reads with an empty
// name, so an empty answer can find one.
std::optional<CavernNumber> findCavernNamed(Visit& visit, const std::string& wanted) {
  for (int k = 1; k <= kMaxCaverns; ++k) {
    auto number = static_cast<CavernNumber>(k);
    CavernTunnels found = visit.file.readTunnels(number);
    visit.targetTunnels = found.tunnels;
    if (found.name == wanted) return number;
    if (found.tunnels[0] == 0) break;
  }
  return std::nullopt;
}

// Finds the cavern named `wanted` and digs the tunnels; false after a refusal.
bool linkCaverns(Visit& visit, int slot, const std::string& wanted) {
  Console& console = visit.console;
  std::optional<CavernNumber> target = findCavernNamed(visit, wanted);
  if (!target) {
    console.say("HMMM ... CAN'T FIND THAT NAME ON MY LIST");
    console.say("MAYBE YOU LEFT OUT SOME SPACES OR MISSED A LETTER -");
    console.say("I NEED TO HAVE THE NAME EXACTLY AS ITS TYPED OUT");
    return false;
  }
  if (*target == visit.currentCavern) {
    console.say("HEY - IT WOULD BE SILLY TO CONNECT THIS CAVERN WITH ITSELF!");
    return false;
  }
  std::optional<int> targetSlot = firstEmptySlot(visit.targetTunnels);
  if (!targetSlot) {
    console.say("JUST CHECKED WITH THE MINERS STANDING BY IN");
    console.sayInline("'");
    console.sayInline(wanted);
    console.say("'");
    console.say("THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT");
    console.say("FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY");
    console.say("SPACE LEFT FOR GRAFFITI!");
    return false;
  }

  console.say("OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.");
  console.say("STAND CLEAR FOR FALLING ROCKS!!!!!!");
  console.say("");
  console.say("   RUMBLE   RUMBLE   RUMBLE");

  visit.current.tunnels[slot] = *target;
  visit.file.writeCavern(visit.currentCavern, visit.current);
  CavernRecord targetCavern = visit.file.readCavern(*target);
  visit.targetTunnels = targetCavern.tunnels;
  visit.targetTunnels[*targetSlot] = visit.currentCavern;
  targetCavern.tunnels = visit.targetTunnels;
  visit.file.writeCavern(*target, targetCavern);
  visit.current = visit.file.readCavern(visit.currentCavern);

  return true;
}

}  // namespace

void digTunnel(Visit& visit) {
  Console& console = visit.console;
  if (visit.dugThisVisit) {
    console.say("ONLY ONE 'DIG' PER VISIT");
    return;
  }
  std::optional<int> slot = findFreeTunnelSlot(visit);
  if (!slot) return;
  console.say("THE MINERS ARE STANDING BY FOR DRILLING ...");
  console.say("WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?");
  visit.answer = console.askText();
  const std::string wanted = visit.answer;

  {
    // The scan, the checks and the writes are one section: nobody else's
    // tunnel or wall line can come between what DIG finds and what it writes.
    LockedSection section(visit.file, CavernFile::Lock::kExclusive);
    visit.current = visit.file.readCavern(visit.currentCavern);
    slot = findFreeTunnelSlot(visit);
    if (!slot) return;
    if (!linkCaverns(visit, *slot, wanted)) return;
  }

  console.say("");
  console.say("         ALL CLEAR");
  visit.dugThisVisit = true;
}
