// The shared vocabulary of the program: cavern numbers, the cavern record,
// the limits every part of the program agrees on and the ways a run ends
// early.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

// A cavern slot number, 1 to kMaxCaverns; 0 in a tunnel slot means no tunnel.
// It is a single-precision real because that is how the data file stores it,
// and a damaged file may hold any value, fractions and NaN included.
using CavernNumber = float;

constexpr int kMaxCaverns = 50;
constexpr int kTunnelSlots = 6;
constexpr int kWallLines = 7;
constexpr int kMaxLineLength = 56;     // names and wall lines
constexpr int kMaxCreatorLength = 20;  // a cavern's creator
constexpr int kMaxEntriesPerWrite = 7;
constexpr int kConsoleWidth = 80;       // the console's line, in columns
constexpr size_t kMaxAnswerLength = 255;  // an answer line, in characters

struct CavernRecord {
  std::string name;
  std::array<CavernNumber, kTunnelSlots> tunnels{};
  std::string creator;
  std::array<std::string, kWallLines> wall;  // wall[0] is line 1, the oldest

  bool operator==(const CavernRecord&) const = default;
};

// What went wrong, for code that must tell failures apart; the visitor only
// ever sees the message.
enum class FailureKind {
  kFileSystem,   // an open, read, write or flush of the data file failed
  kWorldGone,    // the data file was removed or replaced while in use
  kDamagedText,  // a stored text length above what a record holds
  kBadNumber,    // a cavern number that names no cavern of the world
  kTextTooLong,  // a text too long for its record, about to be written
  kInputEnded,   // the answers came from a file or pipe, and it ended
  kTerminal,     // the terminal can no longer be written
};

// Every failure of the terminal or of the data file ends the run; it travels
// up to the top of the run as this exception, carrying the message the
// visitor is shown and, for the operator, the system's error number, the
// step that failed and the file it failed on.
class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message, int error = 0, std::string step = {},
          std::string path = {})
      : std::runtime_error(message), kind_(kind), error_(error), step_(std::move(step)), path_(std::move(path)) {}

  FailureKind kind() const { return kind_; }
  int error() const { return error_; }  // errno, or 0 when no system call failed
  const std::string& step() const { return step_; }
  const std::string& path() const { return path_; }

 private:
  FailureKind kind_;
  int error_;
  std::string step_;
  std::string path_;
};

// Thrown when SIGHUP or SIGTERM has been noted, from wherever the run was
// waiting; the run ends without a word, having written nothing more.
struct TerminationRequested {};
