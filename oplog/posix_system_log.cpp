#include "oplog/posix_system_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptors 0 to 2 are standard input, output and error, even when the
// run was started with one of them closed.
constexpr int kFirstFreeDescriptor = 3;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string_view cutAt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string formatDatagram(LogSeverity severity, const std::tm& localTime, long pid, std::string_view message) {
  int priority = LOG_USER | (severity == LogSeverity::kError     ? LOG_ERR
                                 : severity == LogSeverity::kWarning ? LOG_WARNING
                                                                     : LOG_NOTICE);
  char head[80];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s[%ld]: ", priority,
                kMonths[static_cast<unsigned>(localTime.tm_mon) % 12], localTime.tm_mday, localTime.tm_hour,
                localTime.tm_min, localTime.tm_sec, kLogTag, pid);
  return std::string(head) + std::string(cutAt(message, kMaxLogMessage));
}

PosixSystemLog::~PosixSystemLog() { closeSocket(); }

void PosixSystemLog::send(LogSeverity severity, std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string datagram = formatDatagram(severity, local, static_cast<long>(::getpid()), line);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !connectSocket()) return;
    if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
    // The log's reader was started anew since the socket was connected:
    // once more on a new connection. Anything else, a full queue above
    // all (EAGAIN), loses the line.
    if (errno != ECONNREFUSED && errno != ENOTCONN) return;
    closeSocket();
  }
}

bool PosixSystemLog::connectSocket() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Started with standard input or output closed, the socket would land
  // there, and the console would write the dialogue into the log.
  if (fd < kFirstFreeDescriptor) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    ::close(fd);
    if (moved < 0) return false;
    fd = moved;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void PosixSystemLog::closeSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string workingFolder() {
  char* folder = ::getcwd(nullptr, 0);
  if (folder == nullptr) return {};
  std::string result(folder);
  std::free(folder);
  return result;
}
