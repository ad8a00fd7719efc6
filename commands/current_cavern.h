// The visitor's copy of the current cavern, kept in step with the file when
// a command reads the cavern again under the lock.
#pragma once

#include "visit/visit.h"

// The wall line a view would have the next entry fill: the first empty one,
// or kWallFull when all seven are written.
int firstEmptyWallLine(const CavernRecord& cavern);

// Reads the current cavern into visit.current; the caller holds the lock.
// When another visitor's lines have reached the wall since the visitor's
// copy was read, the next entry goes below them, as a view would place it;
// an unchanged wall keeps the visitor's own place, lines hidden below an
// empty first line included.
void refreshCurrentCavern(Visit& visit);
