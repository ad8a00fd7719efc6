// The Terminal on standard input and output of a POSIX system.
#pragma once

#include <termios.h>

#include "console/terminal.h"

// Closes every descriptor the program was started with beyond standard
// input, output and error: a server that starts it may leave its own open
// (another visitor's terminal, a listening socket), and the program has no
// use for them.
void closeInheritedDescriptors();

// Notes the signals the console acts on at its next step: SIGINT (the
// break key); SIGHUP, SIGTERM and every other signal whose default is to
// end the process quietly (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, the real-time signals); SIGTSTP, SIGTTIN and SIGTTOU from
// outside (as Ctrl-Z); SIGCONT and SIGWINCH. The fault signals give the
// terminal back and end the process at once. SIGPIPE and SIGXFSZ are
// ignored: a closed output is reported by write, a file-size limit by the
// data file as a full disk. A SIGHUP ignored at start (nohup) stays so.
void installSignalHandlers();

// Whether a signal that ends the run has been noted: a wait elsewhere (for
// the data file's lock) asks this to know when to give up.
bool terminationNoted();

// After the run has been wound down for such a signal, ends the process by
// that signal, as its sender expects.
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
  void resumeRawMode() override;
  void discardTypeahead() override;
  void suspend() override;
  void pause(int ms) override;
  int columns() override;
  PendingSignal takeSignal() override;

 private:
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  int columns_ = 0;  // the width last read
};
