/*
 * Renews the visitor's cavern copy from the file.
 */
#include "commands/current_cavern.h"

#include "visit/view.h"

void refreshCurrentCavern(Visit& visit) {
  CavernRecord now = visit.file.readCavern(visit.currentCavern);
  // Compared before the copy is replaced, or no change would show.
  if (now.wall != visit.current.wall) visit.nextWallLine = firstEmptyWallLine(now);
  visit.current = now;
}
