// The visitor's copy of the current cavern, kept in step with the file when
// a command reads the cavern again under the lock.
#pragma once

#include "visit/visit.h"

// Reads the current cavern into visit.current; the caller holds the lock.
// When another visitor's lines have reached the wall since the visitor's
// copy was read, the next entry goes below them, as a view would place it;
// an unchanged wall keeps the visitor's own place, lines hidden below an
// empty first line included.
void refreshCurrentCavern(Visit& visit);
