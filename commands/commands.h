// The cave commands, each handed the visit by the command prompt.
#pragma once

#include "visit/visit.h"

// WRITE: up to seven lines of graffiti on the current cavern's wall.
void writeOnWall(Visit& visit);
// MOVE: through one of the current cavern's tunnels; ends with the view.
void moveThroughTunnel(Visit& visit);
// BUILD: a new cavern above the current one, with a tunnel each way.
void buildCavern(Visit& visit);
// DIG: a tunnel each way between the current cavern and one named.
void digTunnel(Visit& visit);
