#include "admin/held_signals.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t gHolding = 0;
// One flag per signal number: a signal that came while a lock was held.
volatile sig_atomic_t gWaiting[NSIG] = {};

void putOff(int signal);

void install(int signal) {
  struct sigaction action {};
  action.sa_handler = putOff;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a lock must come back to ask endNoted().
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

// The signal's own effect, as if no handler had been installed.
void takeEffect(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  install(signal);
}

void putOff(int signal) {
  if (gHolding != 0) {
    gWaiting[signal] = 1;
  } else {
    takeEffect(signal);
  }
}

}  // namespace

// The stop signals keep their own effect and are blocked while held: the
// kernel keeps them pending, and a write to a terminal that stops output
// from the background (stty tostop) is made, where a handler would have it
// fail and what the tool did would go unsaid. A signal the tool was started
// with ignored (under nohup, or as a script's background job) stays so.
void installSignalHandlers() {
  for (int signal : kEnding) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    install(signal);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

bool endNoted() {
  for (int signal : kEnding) {
    if (gWaiting[signal] != 0) return true;
  }
  return false;
}

SignalsHeld::SignalsHeld() {
  gHolding = 1;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kStopping) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &maskBefore_);
}

SignalsHeld::~SignalsHeld() {
  // Let go first: a signal that comes from here on takes effect at once.
  gHolding = 0;
  std::cout.flush();
  std::cerr.flush();
  // A stop that waited takes effect here; the tool goes on when continued.
  sigprocmask(SIG_SETMASK, &maskBefore_, nullptr);
  for (int signal : kEnding) {
    if (gWaiting[signal] != 0) takeEffect(signal);
  }
}
