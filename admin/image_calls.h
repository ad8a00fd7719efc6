// FileCalls over a world's bytes held in memory, read only: so that a world
// read once can be checked as it is, and what was checked is what is used.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "store/file_calls.h"

class ImageCalls : public FileCalls {
 public:
  explicit ImageCalls(const std::string& image) : image_(image) {}

  int open(const char*, int, mode_t) override { return kFd; }
  int identify(int, FileIdentity& identity) override {
    identity = {0, 0, S_IFREG | 0444, static_cast<off_t>(image_.size())};
    return 0;
  }
  int identifyName(const char*, FileIdentity& identity) override { return identify(kFd, identity); }
  int makeBlocking(int) override { return 0; }
  ssize_t pread(int, void* buffer, size_t size, off_t offset) override {
    if (static_cast<size_t>(offset) >= image_.size()) return 0;
    size_t count = std::min(size, image_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, image_.data() + offset, count);
    return static_cast<ssize_t>(count);
  }
  ssize_t pwrite(int, const void*, size_t, off_t) override { return -EBADF; }
  int truncate(int, off_t) override { return -EBADF; }
  int reserve(int, off_t, off_t) override { return -EBADF; }
  int sync(int) override { return 0; }
  int syncFolder(const char*) override { return 0; }
  int close(int) override { return 0; }
  int lockRange(int, off_t, off_t, RangeLock, bool) override { return 0; }
  int byteIsLocked(int, off_t, RangeLock) override { return 0; }
  void holdStops(bool) override {}

 private:
  static constexpr int kFd = 3;
  const std::string& image_;
};
