/*
 * Turns failures and changes of the world into single lines of text and hands them to the
 * SystemLog it was given. Each public method builds only the event; log() then adds the world's
 * absolute name and the visitor, so every line ends alike. Nothing is kept between lines but the
 * names set at construction.
 */
#include "oplog/operator_log.h"

#include <cstdio>
#include <cstring>

#include "oplog/readable_text.h"

namespace {

// The longest host name DNS allows; an address is shorter still.
constexpr size_t kMaxOriginLength = 253;

// Letters, digits and the marks of IPv4 and IPv6 addresses (a zone after
// %) and of host names; anything else means the variable was not set by a
// server that knows.
bool looksLikeAnOrigin(std::string_view value) {
  if (value.empty() || value.size() > kMaxOriginLength) return false;
  for (char c : value) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == ':' || c == '-' || c == '_' || c == '%';
    if (!fine) return false;
  }
  return true;
}

// Nine significant digits tell any two 32-bit floats apart, so a damaged number shows as it is
// stored; 7 prints as "7", 2.5 as "2.5".
std::string cavern(CavernNumber number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(number));
  return buffer;
}

}  // namespace

std::string visitorOrigin(const char* sshConnection, const char* remoteAddr, const char* remoteHost) {
  if (sshConnection != nullptr) {
    std::string_view connection(sshConnection);
    std::string_view client = connection.substr(0, connection.find(' '));
    if (looksLikeAnOrigin(client)) return "from " + std::string(client);
  }
  for (const char* value : {remoteAddr, remoteHost}) {
    if (value != nullptr && looksLikeAnOrigin(value)) return "from " + std::string(value);
  }
  return "on this machine";
}

std::string describeError(int error) {
  const char* name = strerrorname_np(error);
  if (name == nullptr) return "error " + std::to_string(error);
  return std::string(name) + " (" + std::strerror(error) + ")";
}

OperatorLog::OperatorLog(SystemLog& log, std::string who, std::string folder, std::string world)
    : log_(log), who_(std::move(who)), folder_(std::move(folder)) {
  // absolute() reads folder_, which must be set by now.
  world_ = absolute(world);
}

std::string OperatorLog::absolute(const std::string& path) const {
  if (path.empty() || path.front() == '/' || folder_.empty()) return path;
  // CavernFile::open() names the folder "." when its flush fails and the data file's path has no
  // slash.
  if (path == ".") return folder_;
  return folder_ + (folder_.back() == '/' ? "" : "/") + path;
}

void OperatorLog::log(LogSeverity severity, const std::string& event) {
  // Only the world's name is escaped here; describe() has already escaped the path and the step.
  log_.send(severity, event + "; world " + readableText(world_) + "; " + who_);
}

std::string OperatorLog::describe(const char* what, const Failure& failure) const {
  std::string line = std::string(what) + " \"" + failure.what() + "\"";
  std::string path = absolute(failure.path());
  // Both sides are absolute, so a failure on the world's own file matches even when named
  // relatively, and log() names it once.
  if (!path.empty() && path != world_) line += ": " + readableText(path);
  if (!failure.step().empty()) line += ": " + readableText(failure.step());
  // An error of 0 marks a failure found without an errno, such as a short write.
  if (failure.error() != 0) line += ": " + describeError(failure.error());
  return line;
}

void OperatorLog::failure(const Failure& failure) { log(LogSeverity::kError, describe("failure", failure)); }

void OperatorLog::noted(const Failure& failure) { log(LogSeverity::kWarning, describe("went on after", failure)); }

void OperatorLog::wrote(CavernNumber number, int lines) {
  log(LogSeverity::kNotice,
      "WRITE on cavern " + cavern(number) + ", " + std::to_string(lines) + (lines == 1 ? " line" : " lines"));
}

void OperatorLog::built(CavernNumber number, CavernNumber from) {
  log(LogSeverity::kNotice, "BUILD of cavern " + cavern(number) + " from cavern " + cavern(from));
}

void OperatorLog::dug(CavernNumber from, CavernNumber to) {
  log(LogSeverity::kNotice, "DIG from cavern " + cavern(from) + " to cavern " + cavern(to));
}

void OperatorLog::changed(std::string_view command, std::string_view what) {
  log(LogSeverity::kNotice, "undermoot-admin " + std::string(command) + ": " + std::string(what));
}
