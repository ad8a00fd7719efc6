#include <optional>

#include "commands/commands.h"
#include "commands/current_cavern.h"
#include "commands/free_tunnel_slot.h"

namespace {

// The lowest-numbered cavern bearing the name, its tunnels left in
// visit.targetTunnels. The scan stops at the first vacant slot, after
// testing its name: a vacant slot reads with an empty name, so an empty
// answer can find one.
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

enum class Outcome { kLinked, kNotFound, kSameCavern, kTargetFull, kNoTunnelSlot };

// Whether the cavern found (its tunnels in visit.targetTunnels) can be linked.
Outcome judge(const Visit& visit, std::optional<CavernNumber> target) {
  if (!target) return Outcome::kNotFound;
  if (*target == visit.currentCavern) return Outcome::kSameCavern;
  if (!firstEmptySlot(visit.targetTunnels)) return Outcome::kTargetFull;
  return Outcome::kLinked;
}

void sayRefusal(Visit& visit, Outcome outcome, const std::string& wanted) {
  Console& console = visit.console;
  switch (outcome) {
    case Outcome::kNotFound:
      console.say("HMMM ... CAN'T FIND THAT NAME ON MY LIST");
      console.say("MAYBE YOU LEFT OUT SOME SPACES OR MISSED A LETTER -");
      console.say("I NEED TO HAVE THE NAME EXACTLY AS ITS TYPED OUT");
      return;
    case Outcome::kSameCavern:
      console.say("HEY - IT WOULD BE SILLY TO CONNECT THIS CAVERN WITH ITSELF!");
      return;
    case Outcome::kTargetFull:
      console.say("JUST CHECKED WITH THE MINERS STANDING BY IN");
      console.sayInline("'");
      console.sayInline(wanted);
      console.say("'");
      console.say("THEY AY THERE'S ALREADY SIX TUNNELS LEADING OUT");
      console.say("FROM THERE ... ANY MORE TUNNELS AND THERE WON'T BE ANY");
      console.say("SPACE LEFT FOR GRAFFITI!");
      return;
    case Outcome::kNoTunnelSlot:
      sayNoTunnelSlot(console);
      return;
    case Outcome::kLinked:
      return;
  }
}

// Digs to the cavern the search found, as the file has both caverns now:
// the current cavern read again, and the target's name and tunnels read
// again. When the name is no longer there, it is searched for once more;
// all under the exclusive lock, so that what is checked is what is written.
Outcome digAsTheFileIsNow(Visit& visit, CavernNumber found, const std::string& wanted) {
  ChangeSection section(visit.file);
  refreshCurrentCavern(visit);
  std::optional<int> slot = firstEmptySlot(visit.current.tunnels);
  if (!slot) return Outcome::kNoTunnelSlot;
  std::optional<CavernNumber> target = found;
  CavernTunnels again = visit.file.readTunnels(found);
  visit.targetTunnels = again.tunnels;
  if (again.name != wanted) target = findCavernNamed(visit, wanted);
  Outcome outcome = judge(visit, target);
  if (outcome != Outcome::kLinked) return outcome;
  std::optional<int> targetSlot = firstEmptySlot(visit.targetTunnels);

  visit.current.tunnels[*slot] = *target;
  CavernRecord targetCavern = visit.file.readCavern(*target);
  visit.targetTunnels = targetCavern.tunnels;
  visit.targetTunnels[*targetSlot] = visit.currentCavern;
  targetCavern.tunnels = visit.targetTunnels;
  // The current cavern first, then the target.
  visit.file.writeCaverns({{visit.currentCavern, visit.current}, {*target, targetCavern}});
  visit.current = visit.file.readCavern(visit.currentCavern);
  section.finish();
  visit.log.dug(visit.currentCavern, *target);
  return Outcome::kLinked;
}

}  // namespace

void digTunnel(Visit& visit) {
  Console& console = visit.console;
  if (visit.dugThisVisit) {
    console.say("ONLY ONE 'DIG' PER VISIT");
    return;
  }
  if (!findFreeTunnelSlot(visit)) return;
  console.say("THE MINERS ARE STANDING BY FOR DRILLING ...");
  console.say("WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?");
  visit.answer = console.askText();
  const std::string wanted = visit.answer;

  // The search needs only a shared lock, so that no change waits behind it.
  std::optional<CavernNumber> found;
  {
    ReadSection section(visit.file);
    found = findCavernNamed(visit, wanted);
  }
  Outcome outcome = judge(visit, found);
  if (outcome != Outcome::kLinked) {
    sayRefusal(visit, outcome, wanted);
    return;
  }

  console.say("OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.");
  console.say("STAND CLEAR FOR FALLING ROCKS!!!!!!");
  console.say("");
  console.say("   RUMBLE   RUMBLE   RUMBLE");

  // Another visitor may have changed either cavern since the search; then
  // a refusal comes after the rumble.
  outcome = digAsTheFileIsNow(visit, *found, wanted);
  if (outcome != Outcome::kLinked) {
    sayRefusal(visit, outcome, wanted);
    return;
  }
  console.say("");
  console.say("         ALL CLEAR");
  visit.dugThisVisit = true;
}
