#include <optional>

#include "commands/commands.h"
#include "commands/current_cavern.h"
#include "commands/free_tunnel_slot.h"

namespace {

// The first vacant slot above the current cavern; vacancy is decided by
// tunnel 1 alone, and slots at or below the current cavern are never looked
// at. The slots are counted in the cavern number's own type, so that the
// numbers asked for are exactly those a tunnel would hold.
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

enum class Outcome { kBuilt, kNoRock, kNoTunnelSlot };

// Builds `cavern` in the slot found before the names were asked, or, when
// another visitor built there meanwhile, in the first vacant slot above the
// current cavern now; the tunnel to it goes into the current cavern's first
// free slot as the file has it now.
Outcome buildAsTheFileIsNow(Visit& visit, CavernNumber rock, CavernRecord& cavern) {
  ChangeSection section(visit.file);
  std::optional<CavernNumber> slotAbove = rock;
  if (visit.file.readTunnels(rock).tunnels[0] != 0) slotAbove = findRock(visit);
  if (!slotAbove) return Outcome::kNoRock;
  refreshCurrentCavern(visit);
  std::optional<int> slot = firstEmptySlot(visit.current.tunnels);
  if (!slot) return Outcome::kNoTunnelSlot;
  // The new cavern first: until the current cavern's tunnel is written, a
  // run broken off leaves a cavern nobody can reach, never a tunnel into rock.
  visit.current.tunnels[*slot] = *slotAbove;
  visit.file.writeCaverns({{*slotAbove, cavern}, {visit.currentCavern, visit.current}});
  section.finish();
  visit.log.built(*slotAbove, visit.currentCavern);
  return Outcome::kBuilt;
}

}  // namespace

void buildCavern(Visit& visit) {
  Console& console = visit.console;
  if (visit.builtThisVisit) {
    console.say("ONLY ONE 'BUILD' PER VISIT");
    return;
  }
  if (!findFreeTunnelSlot(visit)) return;
  std::optional<CavernNumber> rock;
  {
    ReadSection section(visit.file);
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

  // Another visitor may have built on the slot, or dug from this cavern,
  // while the names were typed; then the refusal comes after the rumble.
  switch (buildAsTheFileIsNow(visit, *rock, cavern)) {
    case Outcome::kNoRock:
      sayNoRock(console);
      return;
    case Outcome::kNoTunnelSlot:
      sayNoTunnelSlot(console);
      return;
    case Outcome::kBuilt:
      break;
  }
  visit.builtThisVisit = true;
  console.say("  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'");
  console.say("YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE");
}
