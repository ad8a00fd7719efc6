#include "store/posix_file_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Descriptors 0 to 2 are the dialogue's: a data file opened on one of them
// (the program was started with it closed) would be read as answers or
// written with console output.
constexpr int kFirstFreeDescriptor = 3;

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
    // Whatever went through before a full disk or a size limit stays; the
    // short count tells the caller.
    if (put < 0 && done > 0) break;
    if (put < 0) return -errno;
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

int PosixFileCalls::close(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

int PosixFileCalls::lock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -errno;
}
