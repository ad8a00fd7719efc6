#include <cmath>
#include <optional>

#include "commands/commands.h"
#include "visit/view.h"

void moveThroughTunnel(Visit& visit) {
  Console& console = visit.console;
  const auto tunnels = visit.current.tunnels;
  console.say("TUNNELS LEAD TO:");
  if (tunnels[0] == 0) {
    console.say("THERE ARE NO EXITS!");
    showCavern(visit);
    return;
  }
  int count = 0;
  // Shared, so that no name is read half written; nothing here waits.
  std::optional<LockedSection> section(std::in_place, visit.file, CavernFile::Lock::kShared);
  while (count < kTunnelSlots && tunnels[count] != 0) {
    // Each name is read just before its line: nothing is cached.
    std::string name = visit.file.readName(tunnels[count]);
    ++count;
    console.sayNumber(static_cast<float>(count));
    console.sayInline("  '");
    console.sayInline(name);
    console.say("'");
  }
  section.reset();
  console.say("");
  int slot = 1;
  if (count > 1) {
    for (;;) {
      console.sayInline("WHICH NUMBER");
      float chosen = console.askNumber();
      if (chosen >= 1 && chosen <= static_cast<float>(count)) {
        // To the nearest slot, an exact half to the even one.
        slot = static_cast<int>(std::nearbyint(chosen));
        break;
      }
    }
  }
  visit.currentCavern = tunnels[slot - 1];
  showCavern(visit);
}
