// The data file's window on the platform. The real one is PosixFileCalls;
// tests put one in its place that keeps the file in memory or fails a
// chosen call with a chosen errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

class FileCalls {
 public:
  virtual ~FileCalls() = default;

  // Each call returns what the system call returns, or -errno on failure.
  // open gives a descriptor of 3 or above, never one of standard input,
  // output or error. pread and pwrite transfer as much as they can: a
  // count short of `size` means the end of the file (pread) or that no more
  // would fit (pwrite).
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
  virtual int close(int fd) = 0;
  // flock(2): LOCK_SH, LOCK_EX or LOCK_UN; waits for a lock held elsewhere.
  virtual int lock(int fd, int operation) = 0;
};
