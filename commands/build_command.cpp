#include <optional>

#include "commands/commands.h"
#include "commands/free_tunnel_slot.h"

namespace {

// The first vacant slot above the current cavern; vacancy is decided by
// tunnel 1 alone, and slots at or below the current cavern are never looked at.
std::optional<CavernNumber> findRock(Visit& visit) {
  for (CavernNumber k = visit.currentCavern + 1; k <= kMaxCaverns; k += 1) {
    if (visit.file.readTunnels(k).tunnels[0] == 0) return k;
  }
  return std::nullopt;
}

void sayNoRock(Console& console) {
  console.say("THERE'S NO ROCK LEFT IN 'THE UNDERMOOT' TO BUILD");
  console.say("NEW CAVERNS.");
}

}  // namespace

void buildCavern(Visit& visit) {
  Console& console = visit.console;
  if (visit.builtThisVisit) {
    console.say("ONLY ONE 'BUILD' PER VISIT");
    return;
  }
  std::optional<int> slot = findFreeTunnelSlot(visit);
  if (!slot) return;
  std::optional<CavernNumber> rock;
  {
    LockedSection section(visit.file, CavernFile::Lock::kShared);
    rock = findRock(visit);
  }
  if (!rock) {
    sayNoRock(console);
    return;
  }

  CavernRecord cavern;
  console.say("WHAT WILL THE NAME OF THE NEW CAVERN BE?");
  visit.answer = console.askLine();
  cavern.name = visit.answer;
  console.sayInline("AND YOUR NAME IS");
  visit.answer = console.askText();
  while (visit.answer.size() > static_cast<size_t>(kMaxCreatorLength)) {
    console.say("I CAN ONLY TAKE UP TO 20 LETTERS");
    visit.answer = console.askText();
  }
  cavern.creator = visit.answer;
  cavern.tunnels[0] = visit.currentCavern;

  console.say("STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING");
  console.say("TO WORK.");
  console.say("");
  console.say("RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER");

  {
    // Another visitor may have built on the slot, or dug from this cavern,
    // while the names were typed: the slot and the tunnel are taken as the
    // file has them now.
    LockedSection section(visit.file, CavernFile::Lock::kExclusive);
    if (visit.file.readTunnels(*rock).tunnels[0] != 0) rock = findRock(visit);
    if (!rock) {
      sayNoRock(console);
      return;
    }
    visit.current = visit.file.readCavern(visit.currentCavern);
    slot = findFreeTunnelSlot(visit);
    if (!slot) return;
    // The new cavern first: until the current cavern's tunnel is written, a
    // run broken off leaves a cavern nobody can reach, never a tunnel into rock.
    visit.file.writeCavern(*rock, cavern);
    visit.current.tunnels[*slot] = *rock;
    visit.file.writeCavern(visit.currentCavern, visit.current);
    visit.builtThisVisit = true;
  }

  console.say("  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'");
  console.say("YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE");
}
