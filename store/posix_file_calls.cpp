#include "store/posix_file_calls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

// Descriptors 0 to 2 are the dialogue's: a data file opened on one of them
// (the program was started with it closed) would be read as answers or
// written with console output.
constexpr int kFirstFreeDescriptor = 3;

FileIdentity identityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_mode, status.st_size};
}

struct flock rangeLock(off_t start, off_t length, RangeLock kind) {
  struct flock lock {};
  lock.l_type = kind == RangeLock::kShared ? F_RDLCK : kind == RangeLock::kExclusive ? F_WRLCK : F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // open file description locks want 0 here
  return lock;
}

}  // namespace

int PosixFileCalls::open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  if (fd >= kFirstFreeDescriptor) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  int error = errno;
  ::close(fd);
  return moved >= 0 ? moved : -error;
}

int PosixFileCalls::identify(int fd, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -errno;
  identity = identityOf(status);
  return 0;
}

int PosixFileCalls::identifyName(const char* path, FileIdentity& identity) {
  struct stat status {};
  if (::lstat(path, &status) != 0) return -errno;
  identity = identityOf(status);
  return 0;
}

int PosixFileCalls::makeBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -errno;
  return 0;
}

ssize_t PosixFileCalls::pread(int fd, void* buffer, size_t size, off_t offset) {
  // One call: a file gives fewer bytes than asked only at its end, so asking
  // again for the rest, as a pipe would need, cost a second pread on every
  // read of the last cavern of a world, whose last record is never full.
  ssize_t got;
  do {
    got = ::pread(fd, buffer, size, offset);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : got;
}

ssize_t PosixFileCalls::pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(fd, static_cast<const char*>(buffer) + done, size - done,
                           offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    // Whatever went through before the failure stays in the file; the
    // errno says why the rest did not (a full disk, or a device fault).
    if (put < 0) return -errno;
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

int PosixFileCalls::truncate(int fd, off_t length) {
  int result;
  do {
    result = ::ftruncate(fd, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -errno;
}

int PosixFileCalls::reserve(int fd, off_t offset, off_t length) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(offset) + static_cast<rlim_t>(length) > limit.rlim_cur) {
    return -EFBIG;
  }
  // Not posix_fallocate, whose fall-back writes zeros, and not mode 0,
  // which would lengthen the file.
  int result;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -errno;
}

int PosixFileCalls::sync(int fd) {
  int result;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -errno;
}

int PosixFileCalls::syncFolder(const char* folder) {
  int fd;
  do {
    fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  int error = result == 0 ? 0 : -errno;
  ::close(fd);
  return error;
}

int PosixFileCalls::close(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

int PosixFileCalls::lockRange(int fd, off_t start, off_t length, RangeLock kind, bool wait) {
  struct flock lock = rangeLock(start, length, kind);
  for (;;) {
    // The signal handlers do not restart calls, so that a run told to end
    // stops waiting behind another run's lock; any other signal waits on.
    // Asked before each wait too, for a termination noted just before it.
    if (wait && endRequested_ != nullptr && endRequested_()) return -EINTR;
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

int PosixFileCalls::byteIsLocked(int fd, off_t start, RangeLock kind) {
  struct flock lock = rangeLock(start, 1, kind);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return -errno;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

void PosixFileCalls::holdStops(bool hold) {
  if (hold) {
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&stops, stop);
    sigprocmask(SIG_BLOCK, &stops, &maskBeforeHold_);
  } else {
    sigprocmask(SIG_SETMASK, &maskBeforeHold_, nullptr);
  }
}
