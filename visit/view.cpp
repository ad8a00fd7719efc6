#include "visit/view.h"

CavernForView readForView(CavernFile& file, CavernNumber number) {
  CavernForView read;
  try {
    read.cavern = file.readCavern(number);
  } catch (const Failure&) {
    read.failure = std::current_exception();
  }
  return read;
}

void showCavern(Visit& visit) {
  CavernForView read;
  {
    ReadSection section(visit.file);
    read = readForView(visit.file, visit.currentCavern);
  }
  showCavern(visit, read);
}

void showCavern(Visit& visit, const CavernForView& read) {
  Console& console = visit.console;
  console.say("");
  console.say("");
  if (read.failure) std::rethrow_exception(read.failure);
  visit.current = read.cavern;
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
