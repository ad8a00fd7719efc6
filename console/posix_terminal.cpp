#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kInputFd = 0;
constexpr int kOutputFd = 1;

// Signal handling state: the handler only notes the signal and wakes a wait
// through the pipe; the console acts on it at its next step.
volatile sig_atomic_t gNotedSignal = 0;
int gWakePipe[2] = {-1, -1};

// The terminal settings to put back, kept where atexit can reach them.
struct termios gSavedSettings;
volatile sig_atomic_t gRawModeOn = 0;

void noteSignal(int signal) {
  int savedErrno = errno;
  // A termination outranks the break key: it must end the run without
  // waiting for a key that may never come.
  if (gNotedSignal == 0 || signal != SIGINT) gNotedSignal = signal;
  if (gWakePipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = ::write(gWakePipe[1], &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

void restoreTerminal() {
  if (gRawModeOn) {
    tcsetattr(kInputFd, TCSADRAIN, &gSavedSettings);
    gRawModeOn = 0;
  }
}

// A fault ends the run at once; the visitor's terminal is given back first.
void restoreAndDie(int signal) {
  if (gRawModeOn) tcsetattr(kInputFd, TCSANOW, &gSavedSettings);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void drainWakePipe() {
  char bytes[64];
  while (::read(gWakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void installSignalHandlers() {
  if (gWakePipe[0] < 0 && pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gWakePipe[0] = gWakePipe[1] = -1;
  }
  // Started with standard input (or output) closed, the pipe would land on
  // descriptor 0 (or 1) and the answers be read from it; keep it above 2.
  for (int& end : gWakePipe) {
    if (end >= 0 && end < 3) {
      int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
      ::close(end);
      end = moved;
    }
  }
  if (gWakePipe[0] < 0 || gWakePipe[1] < 0) gWakePipe[0] = gWakePipe[1] = -1;
  struct sigaction noted {};
  noted.sa_handler = noteSignal;
  sigemptyset(&noted.sa_mask);
  // No SA_RESTART: a wait for a key must end when a signal is noted.
  noted.sa_flags = 0;
  sigaction(SIGINT, &noted, nullptr);
  sigaction(SIGHUP, &noted, nullptr);
  sigaction(SIGTERM, &noted, nullptr);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) std::signal(fault, restoreAndDie);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool terminationNoted() { return gNotedSignal == SIGHUP || gNotedSignal == SIGTERM; }

void reraiseTerminationSignal() {
  int signal = gNotedSignal;
  if (signal != SIGHUP && signal != SIGTERM) return;
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

PosixTerminal::PosixTerminal()
    : inputIsTerminal_(isatty(kInputFd) == 1), outputIsTerminal_(isatty(kOutputFd) == 1) {}

PosixTerminal::~PosixTerminal() { restoreTerminal(); }

ReadResult PosixTerminal::read(char* buffer, size_t size, int timeoutMs) {
  for (;;) {
    if (gNotedSignal != 0) return {ReadStatus::kInterrupted};
    struct pollfd fds[2] = {{kInputFd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    int ready = poll(fds, gWakePipe[0] >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::kFailed};
    }
    if (ready == 0) return {ReadStatus::kTimedOut};
    if (fds[1].revents != 0) drainWakePipe();
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(kInputFd, buffer, size);
    if (got > 0) return {ReadStatus::kData, static_cast<size_t>(got)};
    if (got == 0) return {ReadStatus::kEnded};
    if (errno == EINTR || errno == EAGAIN) continue;
    // A terminal that has been hung up reports EIO: its input has ended.
    if (errno == EIO) return {ReadStatus::kEnded};
    return {ReadStatus::kFailed};
  }
}

bool PosixTerminal::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(kOutputFd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) {
      // Stop writing for a termination; the break key waits for the line.
      if (gNotedSignal == SIGHUP || gNotedSignal == SIGTERM) return false;
      continue;
    }
    if (put < 0 && errno == EAGAIN) {
      struct pollfd out = {kOutputFd, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

void PosixTerminal::enterRawMode() {
  if (!inputIsTerminal_ || gRawModeOn) return;
  struct termios raw;
  if (tcgetattr(kInputFd, &raw) != 0) return;
  gSavedSettings = raw;
  static bool atexitDone = false;
  if (!atexitDone) {
    std::atexit(restoreTerminal);
    atexitDone = true;
  }
  // Carriage return stays CR (Enter), no XON/XOFF, all eight bits kept.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  // The console writes CR LF itself.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo and no line buffering: the editor draws the line. Ctrl-C comes
  // in as a key and is the break key.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead (a paste) must survive.
  if (tcsetattr(kInputFd, TCSADRAIN, &raw) == 0) gRawModeOn = 1;
}

void PosixTerminal::leaveRawMode() { restoreTerminal(); }

void PosixTerminal::discardTypeahead() {
  if (inputIsTerminal_) tcflush(kInputFd, TCIFLUSH);
}

void PosixTerminal::suspend() {
  leaveRawMode();
  // The whole job stops, as for Ctrl-Z at a cooked terminal. A job nobody
  // can continue (an orphaned process group) is not stopped by the kernel.
  kill(0, SIGTSTP);
  enterRawMode();
}

void PosixTerminal::pause(int ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR && gNotedSignal != SIGHUP &&
         gNotedSignal != SIGTERM) {
  }
}

PendingSignal PosixTerminal::takeSignal() {
  if (gNotedSignal == 0) return PendingSignal::kNone;
  if (gNotedSignal != SIGINT) return PendingSignal::kTerminate;
  // Blocked while the break is taken, so that a termination noted in
  // between is not wiped out with it.
  sigset_t noted, before;
  sigemptyset(&noted);
  sigaddset(&noted, SIGINT);
  sigaddset(&noted, SIGHUP);
  sigaddset(&noted, SIGTERM);
  sigprocmask(SIG_BLOCK, &noted, &before);
  PendingSignal taken = gNotedSignal == SIGINT ? PendingSignal::kBreak : PendingSignal::kTerminate;
  if (taken == PendingSignal::kBreak) gNotedSignal = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken;
}
