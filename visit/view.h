// The view of the current cavern: its name, creator and wall.
#pragma once

#include "visit/visit.h"

// Reads the current cavern afresh into visit.current, shows it and sets
// visit.nextWallLine to its first empty wall line.
void showCavern(Visit& visit);
