#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/current_cavern.h"
#include "visit/view.h"

namespace {

// Puts one entry on the wall: into the line nextWallLine names, or, on a full
// wall, in at the bottom with the oldest line scrolled away.
void putEntry(CavernRecord& cavern, int& nextWallLine, const std::string& entry) {
  auto& wall = cavern.wall;
  if (nextWallLine <= kWallLines) {
    wall[nextWallLine - 1] = entry;
  } else {
    std::rotate(wall.begin(), wall.begin() + 1, wall.end());
    wall.back() = entry;
  }
  ++nextWallLine;
}

// Whether the file still holds what the command started from. Tunnels are
// compared by their bits: a damaged slot holding a NaN never equals itself
// as a number, and must not count as another visitor's change.
bool sameAsStarted(const CavernRecord& now, const CavernRecord& startedFrom) {
  auto bits = [](CavernNumber number) { return std::bit_cast<uint32_t>(number); };
  for (int i = 0; i < kTunnelSlots; ++i) {
    if (bits(now.tunnels[i]) != bits(startedFrom.tunnels[i])) return false;
  }
  return now.name == startedFrom.name && now.creator == startedFrom.creator && now.wall == startedFrom.wall;
}

}  // namespace

void writeOnWall(Visit& visit) {
  Console& console = visit.console;
  console.say("WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,");
  console.say("TYPE THE WORD  END  .");
  console.say("");
  const CavernRecord startedFrom = visit.current;
  std::vector<std::string> entries;
  for (int entry = 0; entry < kMaxEntriesPerWrite; ++entry) {
    visit.answer = console.askLine();
    if (visit.answer == "END") break;
    putEntry(visit.current, visit.nextWallLine, visit.answer);
    entries.push_back(visit.answer);
  }

  // The entries reach the file only now, all at once. Another visitor may
  // have changed the cavern while these were typed: then they go onto the
  // wall as it is now, so that nobody's lines are written over.
  ChangeSection section(visit.file);
  CavernRecord now = visit.file.readCavern(visit.currentCavern);
  if (!sameAsStarted(now, startedFrom)) {
    if (now.wall == startedFrom.wall) {
      // Only a tunnel changed: the entries stay where they went.
      now.wall = visit.current.wall;
    } else {
      visit.nextWallLine = firstEmptyWallLine(now);
      for (const std::string& entry : entries) putEntry(now, visit.nextWallLine, entry);
    }
    visit.current = now;
  }
  visit.file.writeCavern(visit.currentCavern, visit.current);
  section.finish();
  visit.log.wrote(visit.currentCavern, static_cast<int>(entries.size()));
}
