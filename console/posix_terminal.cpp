#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kInputFd = 0;
constexpr int kOutputFd = 1;

// Signal handling state: the handlers only note the signal and wake a wait
// through the pipe; the console acts on it at its next step.
volatile sig_atomic_t gNotedSignal = 0;  // SIGINT, or a signal that ends the run
volatile sig_atomic_t gSuspendNoted = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gResized = 0;
// The width is read again only after a resize: the console asks for it at
// every piece it writes.
volatile sig_atomic_t gWidthChanged = 1;
int gWakePipe[2] = {-1, -1};

// The terminal settings to put back, kept where atexit can reach them.
struct termios gSavedSettings;
volatile sig_atomic_t gRawModeOn = 0;

bool isTermination(int signal) { return signal != 0 && signal != SIGINT; }

void wake() {
  if (gWakePipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = ::write(gWakePipe[1], &byte, 1);
    (void)ignored;
  }
}

void noteSignal(int signal) {
  int savedErrno = errno;
  // A termination outranks the break key: it must end the run without
  // waiting for a key that may never come.
  if (gNotedSignal == 0 || (signal != SIGINT && !isTermination(gNotedSignal))) gNotedSignal = signal;
  wake();
  errno = savedErrno;
}

void noteStop(int signal) {
  int savedErrno = errno;
  if (gRawModeOn) {
    // The console gives the terminal back and stops at its next step.
    gSuspendNoted = 1;
    wake();
  } else {
    // Nothing of the terminal to give back: stop at once, as by default.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction handler {};
    sigaction(signal, &stop, &handler);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    sigaction(signal, &handler, nullptr);
  }
  errno = savedErrno;
}

void noteContinue(int) {
  int savedErrno = errno;
  gContinued = 1;
  // A resize while the job was stopped signalled the shell, not the program.
  gWidthChanged = 1;
  wake();
  errno = savedErrno;
}

void noteResize(int) {
  int savedErrno = errno;
  gResized = 1;
  gWidthChanged = 1;
  wake();
  errno = savedErrno;
}

// tcsetattr from a job in the background would stop it with SIGTTOU; with
// SIGTTOU blocked the settings are simply set.
int setSettings(int when, const struct termios& settings) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  int result = tcsetattr(kInputFd, when, &settings);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

void restoreTerminal() {
  if (gRawModeOn) {
    // Output still on its way is let through in raw mode first; a run told
    // to end does not wait for it, since a terminal that no longer reads
    // would hold the end up for ever.
    setSettings(isTermination(gNotedSignal) ? TCSANOW : TCSADRAIN, gSavedSettings);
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

bool anythingNoted() { return gNotedSignal != 0 || gSuspendNoted || gContinued || gResized; }

void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a key, or for the data file's lock, must end
  // when a signal is noted.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

struct termios rawSettings(struct termios raw) {
  // Carriage return stays CR (Enter), no XON/XOFF, all eight bits kept.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  // The console writes CR LF itself.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo and no line buffering: the editor draws the line. Ctrl-C comes
  // in as a key and is the break key.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

void closeInheritedDescriptors() {
  constexpr unsigned kFirstInherited = 3;
  if (close_range(kFirstInherited, ~0U, 0) == 0) return;
  // A kernel without close_range: every descriptor up to the limit.
  long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = kFirstInherited; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
}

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
  // A hang-up the program was started with ignored (nohup) stays ignored,
  // as its starter asked; the doors, which end a visit with one, start it
  // with SIGHUP at its default.
  struct sigaction hangUp {};
  const bool hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
  for (int noted : {SIGINT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    if (noted != SIGHUP || !hangUpIgnored) install(noted, noteSignal);
  }
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) install(realTime, noteSignal);
  for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) install(stop, noteStop);
  install(SIGCONT, noteContinue);
  install(SIGWINCH, noteResize);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGXCPU, SIGSYS, SIGTRAP}) {
    std::signal(fault, restoreAndDie);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool terminationNoted() { return isTermination(gNotedSignal); }

void reraiseTerminationSignal() {
  int signal = gNotedSignal;
  if (!isTermination(signal)) return;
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
    if (anythingNoted()) return {ReadStatus::kInterrupted};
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
    // A run told to end stops writing, also to a terminal that no longer
    // reads: the wait for room ends on the signal's wake-up too, and a
    // write cut short by the signal is looked at before the next one.
    if (terminationNoted()) return false;
    struct pollfd fds[2] = {{kOutputFd, POLLOUT, 0}, {gWakePipe[0], POLLIN, 0}};
    if (poll(fds, gWakePipe[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    if ((fds[0].revents & (POLLOUT | POLLHUP)) == 0) continue;
    ssize_t put = ::write(kOutputFd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return false;
  }
  return true;
}

void PosixTerminal::enterRawMode() {
  if (!inputIsTerminal_ || gRawModeOn) return;
  struct termios settings;
  if (tcgetattr(kInputFd, &settings) != 0) return;
  gSavedSettings = settings;
  static bool atexitDone = false;
  if (!atexitDone) {
    std::atexit(restoreTerminal);
    atexitDone = true;
  }
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead (a paste) must survive.
  if (setSettings(TCSADRAIN, rawSettings(settings)) == 0) gRawModeOn = 1;
}

void PosixTerminal::leaveRawMode() { restoreTerminal(); }

void PosixTerminal::resumeRawMode() {
  if (!gRawModeOn) return;
  // A shell may have put its own settings on the terminal while the job
  // was stopped; the ones to give back at the end stay those found first.
  setSettings(TCSADRAIN, rawSettings(gSavedSettings));
}

void PosixTerminal::discardTypeahead() {
  if (inputIsTerminal_) tcflush(kInputFd, TCIFLUSH);
}

void PosixTerminal::suspend() {
  leaveRawMode();
  // The whole job stops, as for Ctrl-Z at a cooked terminal. A job nobody
  // can continue (an orphaned process group) is not stopped by the kernel.
  std::signal(SIGTSTP, SIG_DFL);
  kill(0, SIGTSTP);
  install(SIGTSTP, noteStop);
  // This stop was the program's own: nothing more to do for the continue
  // that ended it, nor for a stop asked for meanwhile.
  gContinued = 0;
  gSuspendNoted = 0;
  enterRawMode();
}

void PosixTerminal::pause(int ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR && !terminationNoted()) {
  }
}

int PosixTerminal::columns() {
  if (!outputIsTerminal_) return 0;
  if (gWidthChanged) {
    // Cleared before the width is read: a resize in between is read next time.
    gWidthChanged = 0;
    struct winsize size {};
    bool known = ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 || ioctl(kInputFd, TIOCGWINSZ, &size) == 0;
    columns_ = known ? size.ws_col : 0;
  }
  return columns_;
}

PendingSignal PosixTerminal::takeSignal() {
  // Asked at every line the console begins: nothing to take is the common
  // case, and costs no system call.
  if (!anythingNoted()) return PendingSignal::kNone;
  // Blocked while a signal is taken, so that one noted in between is not
  // wiped out with it.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  PendingSignal taken = PendingSignal::kNone;
  if (isTermination(gNotedSignal)) {
    taken = PendingSignal::kTerminate;
  } else if (gNotedSignal == SIGINT) {
    gNotedSignal = 0;
    taken = PendingSignal::kBreak;
  } else if (gSuspendNoted) {
    gSuspendNoted = 0;
    taken = PendingSignal::kSuspend;
  } else if (gContinued) {
    gContinued = 0;
    taken = PendingSignal::kContinue;
  } else if (gResized) {
    gResized = 0;
    taken = PendingSignal::kResize;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken;
}
