// The state of one visit, from start-up to the end of the run.
#pragma once

#include <array>
#include <string>

#include "console/console.h"
#include "oplog/operator_log.h"
#include "store/cavern_file.h"
#include "world.h"

constexpr int kWallFull = kWallLines + 1;  // nextWallLine above kWallLines: the wall is full

struct Visit {
  Visit(Console& visitConsole, CavernFile& dataFile, OperatorLog& operatorLog)
      : console(visitConsole), file(dataFile), log(operatorLog) {}

  Console& console;
  CavernFile& file;
  // Told of every change once it is stored, and of the failure that ends
  // the run.
  OperatorLog& log;

  CavernNumber currentCavern = 1;
  // What the file holds for currentCavern whenever the command prompt is
  // shown: read by every view, written back by every change.
  CavernRecord current;
  // The wall line the next WRITE entry fills (1 to 7); above 7 the wall is
  // full and every entry scrolls it.
  int nextWallLine = 1;
  bool builtThisVisit = false;
  bool dugThisVisit = false;
  // The latest answer, kept beside the state it decides on, so that a
  // command and the test after its question read the same text.
  std::string answer;
  // DIG's copy of the tunnels of the cavern it looks at or links: after a
  // refusal it holds what the search read last.
  std::array<CavernNumber, kTunnelSlots> targetTunnels{};
};
