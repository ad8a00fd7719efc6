// FileCalls on the POSIX system calls.
#pragma once

#include "store/file_calls.h"

class PosixFileCalls : public FileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override;
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
  int close(int fd) override;
  int lock(int fd, int operation) override;
};
