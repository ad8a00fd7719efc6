/*
 * Reads a cavern record, keeping any Failure for later, and then prints it, which raises that
 * failure or makes the record the visit's current one.
 */
#include "visit/view.h"

int firstEmptyWallLine(const CavernRecord& cavern) {
  for (int line = 1; line <= kWallLines; ++line) {
    if (cavern.wall[line - 1].empty()) return line;
  }
  return kWallFull;
}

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
    // The block ends the section before printing, so no console output runs under it.
    ReadSection section(visit.file);
    read = readForView(visit.file, visit.currentCavern);
  }
  showCavern(visit, read);
}

void showCavern(Visit& visit, const CavernForView& read) {
  Console& console = visit.console;
  console.say("");
  console.say("");
  // Thrown before visit.current is assigned, so a failed read leaves the previous record there.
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

  // The wall is shown down to the line before its first empty one; lines
  // below that stay in the file unseen.
  visit.nextWallLine = firstEmptyWallLine(visit.current);
  if (visit.nextWallLine == 1) {
    console.say("THE WALLS ARE EMPTY HERE");
    return;
  }
  console.say("THIS IS WRITTEN ON THE WALLS:");
  console.say("");
  for (int line = 1; line < visit.nextWallLine; ++line) console.say(visit.current.wall[line - 1]);
}
