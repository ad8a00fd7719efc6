// FileCalls over a file kept in memory, which a test can tell to fail a
// chosen call with a chosen errno, and which keeps a log of the writes.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/file_calls.h"

class MemoryFileCalls : public FileCalls {
 public:
  enum class Call { kOpen, kRead, kWrite };

  explicit MemoryFileCalls(std::string initialContents = {}, bool fileExists = true)
      : contents(std::move(initialContents)), exists(fileExists) {}

  // The nth call (counted from 1) of this kind fails with `error`; with
  // `fromThenOn`, so does every later one.
  void failCall(Call call, int nth, int error, bool fromThenOn = false) {
    failures_.push_back({call, nth, error, fromThenOn});
  }
  // The file takes no more than this many bytes: a write past it is short.
  void limitSize(size_t bytes) { sizeLimit_ = bytes; }

  int open(const char*, int flags, mode_t) override {
    if (int error = injected(Call::kOpen)) return -error;
    if (!exists) {
      if (!(flags & O_CREAT)) return -ENOENT;
      exists = true;
    }
    openFlags.push_back(flags);
    accessMode_ = flags & O_ACCMODE;
    return kFd;
  }

  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kRead)) return -error;
    if (accessMode_ == O_WRONLY) return -EBADF;
    reads.push_back({offset, size});
    if (static_cast<size_t>(offset) >= contents.size()) return 0;
    size_t count = std::min(size, contents.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, contents.data() + offset, count);
    return static_cast<ssize_t>(count);
  }

  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kWrite)) return -error;
    if (accessMode_ == O_RDONLY) return -EBADF;
    size_t end = static_cast<size_t>(offset) + size;
    size_t fits = end <= sizeLimit_ ? size
                  : static_cast<size_t>(offset) >= sizeLimit_ ? 0
                                                              : sizeLimit_ - static_cast<size_t>(offset);
    if (fits == 0 && size > 0) return -ENOSPC;
    if (contents.size() < static_cast<size_t>(offset) + fits) contents.resize(static_cast<size_t>(offset) + fits, '\0');
    std::memcpy(contents.data() + offset, buffer, fits);
    writes.push_back({offset, fits});
    if (afterWrite) afterWrite(static_cast<int>(writes.size()));
    return static_cast<ssize_t>(fits);
  }

  int close(int fd) override {
    if (fd != kFd) return -EBADF;
    ++closes;
    return 0;
  }

  int lock(int fd, int operation) override {
    if (fd != kFd) return -EBADF;
    locks.push_back(operation);
    return 0;
  }

  struct Transfer {
    off_t offset;
    size_t size;
  };

  std::string contents;
  bool exists;
  std::vector<int> openFlags;
  std::vector<Transfer> reads;
  std::vector<Transfer> writes;
  int closes = 0;
  std::vector<int> locks;  // the flock operations, in order
  // Called after each write that went through, with the count of writes so far.
  std::function<void(int)> afterWrite;

  static constexpr int kFd = 7;

 private:
  struct Failure {
    Call call;
    int nth;
    int error;
    bool fromThenOn;
  };
  int injected(Call call) {
    int count = ++counts_[static_cast<int>(call)];
    for (const Failure& f : failures_) {
      if (f.call == call && (count == f.nth || (f.fromThenOn && count > f.nth))) return f.error;
    }
    return 0;
  }

  std::vector<Failure> failures_;
  int counts_[3] = {0, 0, 0};
  int accessMode_ = O_RDWR;
  size_t sizeLimit_ = static_cast<size_t>(-1);
};
