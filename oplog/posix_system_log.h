// SystemLog on the local syslog socket, /dev/log, written to directly.
//
// syslog(3) is not used: it blocks once nobody reads the socket, and it
// may print to the console. Each line here is one datagram in the form
// syslog(3) sends, "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" (RFC 3164),
// facility user, sent on a non-blocking socket with MSG_DONTWAIT; a line
// that cannot go at once is dropped.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "oplog/system_log.h"

constexpr const char* kSystemLogSocket = "/dev/log";
constexpr const char* kLogTag = "undermoot";
// Longer messages are cut: a syslog line is meant to be read on one line.
constexpr size_t kMaxLogMessage = 1024;

// The datagram syslog(3) would send for `message`: the priority (facility
// user), the local time, the tag and the process id.
std::string formatDatagram(LogSeverity severity, const std::tm& localTime, long pid, std::string_view message);

class PosixSystemLog final : public SystemLog {
 public:
  explicit PosixSystemLog(std::string socketPath = kSystemLogSocket) : socketPath_(std::move(socketPath)) {}
  ~PosixSystemLog() override;
  PosixSystemLog(const PosixSystemLog&) = delete;
  PosixSystemLog& operator=(const PosixSystemLog&) = delete;

  void send(LogSeverity severity, std::string_view line) override;

 private:
  bool connectSocket();
  void closeSocket();

  std::string socketPath_;
  int fd_ = -1;  // connected on the first line, kept for the rest of the run
};

// The working folder, against which the log names a data file given by a
// relative name; empty when it cannot be told.
std::string workingFolder();
