// The operator's log's window on the platform: the system log, which the
// operator reads with `journalctl -t undermoot`. The real one is
// PosixSystemLog; tests put one in its place that keeps the lines.
#pragma once

#include <string_view>

// How much a line matters, as syslog(3) grades it.
enum class LogSeverity {
  kError,    // a failure that ended a run
  kWarning,  // something the run could not do, and went on without
  kNotice,   // a change of the world
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Hands one line to the system log at once or not at all: a log that
  // cannot take it now loses it, and the run never waits for the log.
  virtual void send(LogSeverity severity, std::string_view line) = 0;
};
