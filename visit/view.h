// The view of the current cavern: its name, creator and wall.
#pragma once

#include <exception>

#include "visit/visit.h"

// A cavern read for a view, or the failure that its read met. The failure
// is kept so that it is reported where the view would have begun, after
// the view's two empty lines, even when the read was made earlier under a
// lock shared with other reads.
struct CavernForView {
  CavernRecord cavern;
  std::exception_ptr failure;
};

// The wall line a view has the next entry fill: the first empty one, or
// kWallFull when all seven are written.
int firstEmptyWallLine(const CavernRecord& cavern);

// Reads cavern `number` for a view; the caller holds the lock it needs.
CavernForView readForView(CavernFile& file, CavernNumber number);

// Reads the current cavern afresh into visit.current, shows it and sets
// visit.nextWallLine to its first empty wall line.
void showCavern(Visit& visit);
// The same with the current cavern already read.
void showCavern(Visit& visit, const CavernForView& read);
