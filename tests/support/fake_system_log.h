// A SystemLog that keeps every line it is handed, for tests to read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "oplog/system_log.h"

class FakeSystemLog : public SystemLog {
 public:
  struct Line {
    LogSeverity severity;
    std::string text;
  };

  void send(LogSeverity severity, std::string_view line) override {
    lines.push_back({severity, std::string(line)});
  }

  std::vector<Line> lines;
};
