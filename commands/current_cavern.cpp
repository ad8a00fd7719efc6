#include "commands/current_cavern.h"

int firstEmptyWallLine(const CavernRecord& cavern) {
  for (int line = 1; line <= kWallLines; ++line) {
    if (cavern.wall[line - 1].empty()) return line;
  }
  return kWallFull;
}

void refreshCurrentCavern(Visit& visit) {
  CavernRecord now = visit.file.readCavern(visit.currentCavern);
  if (now.wall != visit.current.wall) visit.nextWallLine = firstEmptyWallLine(now);
  visit.current = now;
}
