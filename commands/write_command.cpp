#include <algorithm>

#include "commands/commands.h"

void writeOnWall(Visit& visit) {
  Console& console = visit.console;
  console.say("WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,");
  console.say("TYPE THE WORD  END  .");
  console.say("");
  auto& wall = visit.current.wall;
  for (int entry = 0; entry < kMaxEntriesPerWrite; ++entry) {
    visit.answer = console.askLine();
    if (visit.answer == "END") break;
    if (visit.nextWallLine <= kWallLines) {
      wall[visit.nextWallLine - 1] = visit.answer;
    } else {
      // A full wall scrolls: the oldest line goes, the entry comes in below.
      std::rotate(wall.begin(), wall.begin() + 1, wall.end());
      wall.back() = visit.answer;
    }
    ++visit.nextWallLine;
  }
  // The entries reach the file only now, all at once.
  visit.file.writeCavern(visit.currentCavern, visit.current);
}
