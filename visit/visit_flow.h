// One visit: the welcome, the introduction, the view of cavern 1 and the
// command prompt, until OUT, a failure, the break key or a termination.
#pragma once

#include "console/console.h"
#include "oplog/operator_log.h"
#include "store/cavern_file.h"

void runVisit(Console& console, CavernFile& file, OperatorLog& log);
