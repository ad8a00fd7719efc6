// FileCalls over a file kept in memory, which a test can tell to fail a
// chosen call with a chosen errno, and which keeps a log of what was done.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/file_calls.h"

class MemoryFileCalls : public FileCalls {
 public:
  enum class Call { kOpen, kRead, kWrite, kSync, kLock, kReserve, kSyncFolder };

  explicit MemoryFileCalls(std::string initialContents = {}, bool fileExists = true)
      : contents(std::move(initialContents)), exists(fileExists) {}

  // The nth call (counted from 1) of this kind fails with `error`; with
  // `fromThenOn`, so does every later one.
  void failCall(Call call, int nth, int error, bool fromThenOn = false) {
    failures_.push_back({call, nth, error, fromThenOn});
  }
  // The file takes no more than this many bytes: a write past it is short,
  // and room asked for past it is refused with ENOSPC.
  void limitSize(size_t bytes) { sizeLimit_ = bytes; }

  int open(const char*, int flags, mode_t) override {
    if (int error = injected(Call::kOpen)) return -error;
    if (!exists) {
      if (!(flags & O_CREAT)) return -ENOENT;
      exists = true;
    } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
      return -EEXIST;
    }
    openFlags.push_back(flags);
    accessMode_ = flags & O_ACCMODE;
    return kFd;
  }

  int identify(int fd, FileIdentity& identity) override {
    if (fd != kFd) return -EBADF;
    identity = {kDevice, kInode, fileType | 0644, static_cast<off_t>(contents.size())};
    return 0;
  }

  // The name leads to this file while `exists`, to another one once
  // `replaced`.
  int identifyName(const char*, FileIdentity& identity) override {
    if (!exists) return -ENOENT;
    identity = {kDevice, replaced ? kInode + 1 : kInode, fileType | 0644, static_cast<off_t>(contents.size())};
    return 0;
  }

  int makeBlocking(int fd) override { return fd == kFd ? 0 : -EBADF; }

  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kRead)) return -error;
    if (accessMode_ == O_WRONLY) return -EBADF;
    reads.push_back({offset, size});
    events.push_back(Event::kRead);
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
    events.push_back(Event::kWrite);
    if (afterWrite) afterWrite(static_cast<int>(writes.size()));
    return static_cast<ssize_t>(fits);
  }

  int truncate(int fd, off_t length) override {
    if (fd != kFd) return -EBADF;
    if (accessMode_ == O_RDONLY) return -EINVAL;
    contents.resize(static_cast<size_t>(length), '\0');
    return 0;
  }

  int reserve(int fd, off_t offset, off_t length) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kReserve)) return -error;
    if (accessMode_ == O_RDONLY) return -EBADF;
    if (static_cast<size_t>(offset + length) > sizeLimit_) return -ENOSPC;
    reserved.push_back({offset, static_cast<size_t>(length)});
    events.push_back(Event::kReserve);
    return 0;
  }

  int sync(int fd) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kSync)) return -error;
    events.push_back(Event::kSync);
    return 0;
  }

  int syncFolder(const char* folder) override {
    if (int error = injected(Call::kSyncFolder)) return -error;
    syncedFolders.push_back(folder);
    events.push_back(Event::kSyncFolder);
    return 0;
  }

  int close(int fd) override {
    if (fd != kFd) return -EBADF;
    ++closes;
    return 0;
  }

  // One process's locks never conflict with each other: they are only
  // recorded. A try without waiting on a range that holds a byte of
  // heldElsewhere fails as the kernel's would; a wait is taken as ended.
  int lockRange(int fd, off_t start, off_t length, RangeLock kind, bool wait) override {
    if (fd != kFd) return -EBADF;
    if (int error = injected(Call::kLock)) {
      locks.push_back({start, kind, length, wait, false});
      return -error;
    }
    const bool taken = std::any_of(heldElsewhere.begin(), heldElsewhere.end(),
                                   [&](off_t byte) { return byte >= start && byte < start + length; });
    // As the kernel has it, a write lock needs a descriptor open for
    // writing and a read lock one open for reading.
    if ((kind == RangeLock::kExclusive && accessMode_ == O_RDONLY) ||
        (kind == RangeLock::kShared && accessMode_ == O_WRONLY)) {
      locks.push_back({start, kind, length, wait, false});
      return -EBADF;
    }
    const bool refused = !wait && kind != RangeLock::kUnlock && taken;
    locks.push_back({start, kind, length, wait, !refused});
    if (refused) return -EAGAIN;
    events.push_back(kind == RangeLock::kUnlock ? Event::kUnlock : Event::kLock);
    return 0;
  }

  // Bytes that another run holds, as the question before a wait sees them.
  int byteIsLocked(int fd, off_t start, RangeLock) override {
    if (fd != kFd) return -EBADF;
    questions.push_back(start);
    return std::find(heldElsewhere.begin(), heldElsewhere.end(), start) != heldElsewhere.end() ? 1 : 0;
  }

  void holdStops(bool hold) override {
    stopsHeld = hold;
    events.push_back(hold ? Event::kHoldStops : Event::kReleaseStops);
  }

  struct Transfer {
    off_t offset;
    size_t size;
  };
  struct ByteLock {
    off_t start;
    RangeLock kind;
    off_t length = 1;
    bool wait = true;
    bool granted = true;
  };
  enum class Event { kRead, kWrite, kSync, kLock, kUnlock, kReserve, kHoldStops, kReleaseStops, kSyncFolder };

  std::string contents;
  bool exists;
  bool replaced = false;
  mode_t fileType = S_IFREG;
  std::vector<int> openFlags;
  std::vector<Transfer> reads;
  std::vector<Transfer> writes;
  std::vector<Transfer> reserved;  // the ranges room was made for
  std::vector<ByteLock> locks;     // every lock call, a refused or failed one too
  std::vector<off_t> heldElsewhere;
  std::vector<off_t> questions;  // the bytes byteIsLocked was asked about, in order
  std::vector<std::string> syncedFolders;
  std::vector<Event> events;     // everything above, in order
  bool stopsHeld = false;
  int closes = 0;
  // Called after each write that went through, with the count of writes so far.
  std::function<void(int)> afterWrite;

  static constexpr int kFd = 7;
  static constexpr dev_t kDevice = 8;
  static constexpr ino_t kInode = 1234;

 private:
  struct InjectedFailure {
    Call call;
    int nth;
    int error;
    bool fromThenOn;
  };
  int injected(Call call) {
    int count = ++counts_[static_cast<int>(call)];
    for (const InjectedFailure& f : failures_) {
      if (f.call == call && (count == f.nth || (f.fromThenOn && count > f.nth))) return f.error;
    }
    return 0;
  }

  std::vector<InjectedFailure> failures_;
  int counts_[7] = {0, 0, 0, 0, 0, 0, 0};
  int accessMode_ = O_RDWR;
  size_t sizeLimit_ = static_cast<size_t>(-1);
};
