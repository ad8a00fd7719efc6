// The console's window on the platform: the keyboard side (standard input),
// the screen side (standard output) and the signals that end a run. The real
// one is PosixTerminal; tests put a scripted one in its place.
#pragma once

#include <cstddef>
#include <string_view>

enum class ReadStatus {
  kData,         // some bytes were read
  kTimedOut,     // nothing came within the wait
  kEnded,        // end of the input (or a hung-up terminal)
  kInterrupted,  // a signal was noted; see takeSignal()
  kFailed,       // the input can no longer be read
};

struct ReadResult {
  ReadStatus status;
  size_t count = 0;
};

enum class PendingSignal {
  kNone,
  kBreak,      // Ctrl-Break: SIGINT
  kTerminate,  // SIGHUP, SIGTERM and the other signals that end a run
  kSuspend,    // SIGTSTP, SIGTTIN or SIGTTOU from outside: as Ctrl-Z
  kContinue,   // SIGCONT after a stop from outside: the settings may have changed
  kResize,     // SIGWINCH: the terminal's width may have changed
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  virtual bool inputIsTerminal() const = 0;
  virtual bool outputIsTerminal() const = 0;

  // Reads what is there, up to `size` bytes, waiting at most timeoutMs
  // (negative: as long as it takes).
  virtual ReadResult read(char* buffer, size_t size, int timeoutMs) = 0;
  // Writes all of `bytes`; false when the output can no longer be written.
  virtual bool write(std::string_view bytes) = 0;

  // Raw keys for the line editor, from the first answer to the end of the
  // run; leaving is safe to call more than once.
  virtual void enterRawMode() = 0;
  virtual void leaveRawMode() = 0;
  virtual void discardTypeahead() = 0;
  // After a stop from outside: raw mode set again, whatever the settings
  // were changed to meanwhile.
  virtual void resumeRawMode() = 0;
  // Ctrl-Z: the terminal as it was found, the job stopped; returns once it
  // is continued, in raw mode again.
  virtual void suspend() = 0;
  virtual void pause(int ms) = 0;
  // The terminal's width in columns, 0 when it is not known.
  virtual int columns() = 0;

  // The signal noted since the last call, if any, the most urgent first. A
  // termination stays noted, since the run ends on it; every other is
  // taken once.
  virtual PendingSignal takeSignal() = 0;
};
