/* Times every lock call of a run, for bench/visitors.py, loaded with
 * LD_PRELOAD so that the program itself is not changed.
 *
 * Wrapped: flock (LOCK_SH, LOCK_EX, LOCK_UN, with or without LOCK_NB) and
 * fcntl/fcntl64 with F_SETLK, F_SETLKW, F_OFD_SETLK and F_OFD_SETLKW (read,
 * write and unlock, with the range), and F_OFD_GETLK (the kind and range
 * asked about). Every other call passes straight on.
 *
 * Each call becomes one fixed-size record (struct record) in a buffer in
 * memory; the buffer is appended to the file named by UNDERMOOT_LOCK_TIMES
 * when it fills up and when the process exits normally. Without that
 * variable nothing is recorded. A run ended by a signal loses the records
 * since the last flush.
 *
 * The cost per call is two reads of the vDSO clock and a store into the
 * buffer: no system call, no allocation, no lock. The wrappers use nothing
 * that is unsafe in a signal handler (the clock, open, write, close), but
 * the buffer is not guarded against a wrapper called from a handler that
 * interrupts another wrapper: the program locks only from its main line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

/* record.call: the interface times 16 plus the lock kind. */
enum { kFlock = 1, kSetlkw = 2, kOfdSetlkw = 3, kSetlk = 4, kOfdSetlk = 5, kFlockNb = 6, kOfdGetlk = 7 };
enum { kShared = 0, kExclusive = 1, kUnlock = 2 };

struct record {
  int64_t start_ns; /* CLOCK_MONOTONIC when the call began */
  int64_t wait_ns;  /* how long it took */
  int64_t l_start;  /* the range (0 and 0 for flock) */
  int64_t l_len;
  int32_t call;
  int32_t error; /* errno of a failed call, 0 on success */
};

#define kBufferRecords 4096
static struct record buffer[kBufferRecords];
static int used;
static const char *path;

static int (*real_flock)(int, int);
static int (*real_fcntl)(int, int, ...);
static int (*real_fcntl64)(int, int, ...);

__attribute__((constructor)) static void start(void) {
  path = getenv("UNDERMOOT_LOCK_TIMES");
  real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  real_fcntl = (int (*)(int, int, ...))dlsym(RTLD_NEXT, "fcntl");
  real_fcntl64 = (int (*)(int, int, ...))dlsym(RTLD_NEXT, "fcntl64");
  if (real_fcntl64 == NULL) real_fcntl64 = real_fcntl;
}

static void flush(void) {
  if (path != NULL && used > 0) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const char *bytes = (const char *)buffer;
      size_t left = sizeof(struct record) * (size_t)used;
      while (left > 0) {
        ssize_t put = write(fd, bytes, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        bytes += put;
        left -= (size_t)put;
      }
      close(fd);
    }
  }
  used = 0;
}

__attribute__((destructor)) static void finish(void) {
  int saved = errno;
  flush();
  errno = saved;
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void note(int64_t start, int call, int64_t l_start, int64_t l_len, int result, int error) {
  if (path == NULL) return;
  struct record *r = &buffer[used++];
  r->start_ns = start;
  r->wait_ns = now_ns() - start;
  r->l_start = l_start;
  r->l_len = l_len;
  r->call = call;
  r->error = result < 0 ? error : 0;
  if (used == kBufferRecords) flush();
}

int flock(int fd, int operation) {
  int kind = (operation & LOCK_UN) ? kUnlock : (operation & LOCK_EX) ? kExclusive : kShared;
  int api = (operation & LOCK_NB) ? kFlockNb : kFlock;
  int64_t start = now_ns();
  int result = real_flock(fd, operation);
  int error = errno;
  note(start, api * 16 + kind, 0, 0, result, error);
  errno = error;
  return result;
}

static int timed_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg) {
  int api;
  switch (cmd) {
    case F_SETLKW: api = kSetlkw; break;
    case F_OFD_SETLKW: api = kOfdSetlkw; break;
    case F_SETLK: api = kSetlk; break;
    case F_OFD_SETLK: api = kOfdSetlk; break;
    case F_OFD_GETLK: api = kOfdGetlk; break;
    default: return real(fd, cmd, arg);
  }
  const struct flock *range = (const struct flock *)arg;
  int kind = range->l_type == F_UNLCK ? kUnlock : range->l_type == F_WRLCK ? kExclusive : kShared;
  int64_t l_start = range->l_start, l_len = range->l_len;
  int64_t start = now_ns();
  int result = real(fd, cmd, arg);
  int error = errno;
  note(start, api * 16 + kind, l_start, l_len, result, error);
  errno = error;
  return result;
}

/* Every command takes at most one argument, an int or a pointer; reading it
 * as a pointer passes either on unchanged, as the C library itself does. */
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return timed_fcntl(real_fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return timed_fcntl(real_fcntl64, fd, cmd, arg);
}
