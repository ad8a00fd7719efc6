// Why the operator's tool cannot do what was asked; the tool prints the
// message on one line and ends with status 2.
#pragma once

#include <string>

struct CannotRun {
  std::string message;
};
