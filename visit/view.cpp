#include "visit/view.h"

void showCavern(Visit& visit) {
  Console& console = visit.console;
  console.say("");
  console.say("");
  {
    LockedSection section(visit.file, CavernFile::Lock::kShared);
    visit.current = visit.file.readCavern(visit.currentCavern);
  }
  console.say("YOU ARE NOW IN ...");
  console.sayInline("'");
  console.sayInline(visit.current.name);
  console.say("'");
  console.say("");
  console.sayInline("WHICH WAS CREATED BY ");
  console.say(visit.current.creator);
  console.say("");

  const auto& wall = visit.current.wall;
  if (wall[0].empty()) {
    visit.nextWallLine = 1;
    console.say("THE WALLS ARE EMPTY HERE");
    return;
  }
  console.say("THIS IS WRITTEN ON THE WALLS:");
  console.say("");
  console.say(wall[0]);
  // The wall is shown down to the line before its first empty one; lines
  // below that stay in the file unseen.
  for (int line = 2; line <= kWallLines; ++line) {
    if (wall[line - 1].empty()) {
      visit.nextWallLine = line;
      return;
    }
    console.say(wall[line - 1]);
  }
  visit.nextWallLine = kWallFull;
}
