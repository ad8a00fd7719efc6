// PosixSystemLog on a real datagram socket of the test's own, in place of
// /dev/log: the datagrams syslog(3) would send; a log nobody reads never
// holds the run up; a missing log and a log started anew.
#include "oplog/posix_system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

TEST(Datagram, AsSyslogSendsIt) {
  std::tm when{};
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  // Facility user (1): priority 8 + 3 for an error, 8 + 5 for a notice;
  // the day of the month padded with a blank to two places.
  EXPECT_EQ(formatDatagram(LogSeverity::kError, when, 42, "failure"), "<11>Jan  5 07:08:09 undermoot[42]: failure");
  when.tm_mon = 11;
  when.tm_mday = 23;
  when.tm_hour = 23;
  EXPECT_EQ(formatDatagram(LogSeverity::kNotice, when, 7, "WRITE"), "<13>Dec 23 23:08:09 undermoot[7]: WRITE");
}

TEST(Datagram, ALongMessageIsCutBetweenCharacters) {
  std::tm when{};
  std::string head = formatDatagram(LogSeverity::kNotice, when, 1, "");
  std::string ascii(kMaxLogMessage + 10, 'a');
  EXPECT_EQ(formatDatagram(LogSeverity::kNotice, when, 1, ascii), head + std::string(kMaxLogMessage, 'a'));
  // A two-byte character across the limit goes whole.
  std::string accented = std::string(kMaxLogMessage - 1, 'a') + "\xC3\xAB";
  EXPECT_EQ(formatDatagram(LogSeverity::kNotice, when, 1, accented), head + std::string(kMaxLogMessage - 1, 'a'));
}

// A datagram socket bound in a folder of its own, as journald binds
// /dev/log.
class LogSocket {
 public:
  LogSocket() {
    char folder[] = "/tmp/undermoot-log-XXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ + "/log";
    bind();
  }
  ~LogSocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  void bind() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // The log's reader stopped and started again: a new socket at the path.
  void rebind() {
    ::close(fd_);
    ::unlink(path_.c_str());
    bind();
  }
  // The next datagram waiting, or "" when none is.
  std::string take() {
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? std::string() : std::string(buffer, static_cast<size_t>(got));
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

TEST(PosixSystemLog, EachLineIsOneDatagram) {
  LogSocket socket;
  PosixSystemLog log(socket.path());
  log.send(LogSeverity::kError, "failure \"Disk full\"");
  log.send(LogSeverity::kNotice, "WRITE on cavern 1, 2 lines");
  std::regex form(R"(<(\d+)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d\d:\d\d:\d\d undermoot\[(\d+)\]: (.*))");
  std::smatch parts;
  std::string first = socket.take();
  ASSERT_TRUE(std::regex_match(first, parts, form)) << first;
  EXPECT_EQ(parts[1], "11");
  EXPECT_EQ(parts[3], std::to_string(::getpid()));
  EXPECT_EQ(parts[4], "failure \"Disk full\"");
  std::string second = socket.take();
  ASSERT_TRUE(std::regex_match(second, parts, form)) << second;
  EXPECT_EQ(parts[1], "13");
  EXPECT_EQ(parts[4], "WRITE on cavern 1, 2 lines");
  EXPECT_EQ(socket.take(), "");
}

TEST(PosixSystemLog, ALogNobodyReadsNeverWaits) {
  LogSocket socket;
  PosixSystemLog log(socket.path());
  // Far more lines than the socket's queue holds: the rest are dropped at
  // once, and the first ones are there.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) log.send(LogSeverity::kNotice, "WRITE on cavern 1, 7 lines " + std::to_string(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(socket.take().find("WRITE on cavern 1, 7 lines 0"), std::string::npos);
}

TEST(PosixSystemLog, AMissingLogLosesTheLineAndALogStartedAnewGetsTheNext) {
  LogSocket socket;
  PosixSystemLog missing(socket.path() + "-none");
  missing.send(LogSeverity::kError, "lost");  // nothing to see, nothing to fail

  PosixSystemLog log(socket.path());
  log.send(LogSeverity::kNotice, "before");
  EXPECT_NE(socket.take().find("before"), std::string::npos);
  socket.rebind();
  log.send(LogSeverity::kNotice, "after");
  EXPECT_NE(socket.take().find("after"), std::string::npos);
}

}  // namespace
