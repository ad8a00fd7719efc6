// FileCalls on the POSIX system calls.
#pragma once

#include <csignal>

#include "store/file_calls.h"

class PosixFileCalls : public FileCalls {
 public:
  // `endRequested` tells a lock wait cut short by a signal whether the run
  // is to end (a termination) or to wait on (any other signal). Without it,
  // every lock wait goes on to the end.
  using EndRequested = bool (*)();
  explicit PosixFileCalls(EndRequested endRequested = nullptr) : endRequested_(endRequested) {}

  int open(const char* path, int flags, mode_t mode) override;
  int identify(int fd, FileIdentity& identity) override;
  int identifyName(const char* path, FileIdentity& identity) override;
  int makeBlocking(int fd) override;
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
  int truncate(int fd, off_t length) override;
  int reserve(int fd, off_t offset, off_t length) override;
  int sync(int fd) override;
  int syncFolder(const char* folder) override;
  int close(int fd) override;
  int lockRange(int fd, off_t start, off_t length, RangeLock kind, bool wait) override;
  int byteIsLocked(int fd, off_t start, RangeLock kind) override;
  void holdStops(bool hold) override;

 private:
  EndRequested endRequested_;
  sigset_t maskBeforeHold_{};  // put back when the stop signals are let go
};
