// The Terminal on standard input and output of a POSIX system.
#pragma once

#include <termios.h>

#include "console/terminal.h"

// Notes SIGINT, SIGHUP and SIGTERM for the console to act on at its next
// step, and ignores SIGPIPE (a closed output is reported by write) and
// SIGXFSZ (a file-size limit is reported by the data file as a full disk).
void installSignalHandlers();

// Whether SIGHUP or SIGTERM has been noted: a wait elsewhere (for the data
// file's lock) asks this to know when to give up.
bool terminationNoted();

// After the run has been wound down for SIGHUP or SIGTERM, ends the process
// by that signal, as its sender expects.
void reraiseTerminationSignal();

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool inputIsTerminal() const override { return inputIsTerminal_; }
  bool outputIsTerminal() const override { return outputIsTerminal_; }
  ReadResult read(char* buffer, size_t size, int timeoutMs) override;
  bool write(std::string_view bytes) override;
  void enterRawMode() override;
  void leaveRawMode() override;
  void discardTypeahead() override;
  void suspend() override;
  void pause(int ms) override;
  PendingSignal takeSignal() override;

 private:
  bool inputIsTerminal_;
  bool outputIsTerminal_;
};
