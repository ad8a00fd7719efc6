// The signals that end or stop the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGTSTP, SIGTTIN, SIGTTOU) wait while it holds a lock of the world, so
// that the tool's own end never leaves a change half made and a stopped
// tool never holds the world from its visitors. SIGSTOP cannot be waited
// out, nor can a frozen cgroup.
#pragma once

#include <signal.h>

// Installs the handlers, and ignores SIGXFSZ, so that a file size limit is
// a failed write ("Disk full") and not the tool's end.
void installSignalHandlers();

// Whether a signal that ends the tool has come while it held a lock: a wait
// for a lock ends then (PosixFileCalls asks this).
bool endNoted();

// While one of these lives, from before the tool waits for a lock until it
// has said and logged what it did, the signals wait; when it goes, a signal
// that came meanwhile takes effect: the tool ends, or stops and goes on
// when continued. Output is flushed first.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t maskBefore_{};  // put back when let go
};
