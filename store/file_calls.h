// The data file's window on the platform. The real one is PosixFileCalls;
// tests put one in its place that keeps the file in memory or fails a
// chosen call with a chosen errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

// What stat(2) tells of a file: which file it is and what kind.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;  // type and permission bits, as st_mode
  off_t size = 0;
};

enum class RangeLock { kShared, kExclusive, kUnlock };

class FileCalls {
 public:
  virtual ~FileCalls() = default;

  // Each call returns what the system call returns, or -errno on failure.
  // open gives a descriptor of 3 or above, never one of standard input,
  // output or error.
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  // fstat(2) of an open file; lstat(2) of a name, which a symbolic link
  // answers for itself.
  virtual int identify(int fd, FileIdentity& identity) = 0;
  virtual int identifyName(const char* path, FileIdentity& identity) = 0;
  // Clears O_NONBLOCK, which open needs only so that a FIFO never makes
  // it wait.
  virtual int makeBlocking(int fd) = 0;
  // pread gives fewer bytes than asked only at the end of the file. pwrite
  // writes all of `size` or fails with the errno that stopped it, also
  // when some bytes went through first; a short count without an error
  // means that no more would fit.
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
  // ftruncate(2).
  virtual int truncate(int fd, off_t length) = 0;
  // Room on the disk for `length` bytes at `offset`, the file's bytes and
  // length left as they are (fallocate(2) with FALLOC_FL_KEEP_SIZE). -EFBIG
  // when the end passes the run's limit on file sizes (RLIMIT_FSIZE), which
  // fallocate does not look at; -EOPNOTSUPP where the file system cannot.
  virtual int reserve(int fd, off_t offset, off_t length) = 0;
  // fdatasync(2): what was written is on the disk once this returns.
  virtual int sync(int fd) = 0;
  // The folder opened for reading and fsync(2)ed, so that a name made in it
  // is on the disk.
  virtual int syncFolder(const char* folder) = 0;
  virtual int close(int fd) = 0;

  // Open file description locks (F_OFD_SETLK, F_OFD_SETLKW) on the
  // `length` bytes from `start`; an unlock lets go of this open file's own
  // locks in the range only. With `wait`, waits for a lock held elsewhere;
  // the wait gives -EINTR only once the run has been told to end. Without,
  // a lock held elsewhere gives -EAGAIN (or -EACCES) at once.
  virtual int lockRange(int fd, off_t start, off_t length, RangeLock kind, bool wait) = 0;
  // F_OFD_GETLK: 1 when another open file holds a lock on the byte that
  // `kind` would conflict with, 0 when it is free.
  virtual int byteIsLocked(int fd, off_t start, RangeLock kind) = 0;
  // While held, the signals that stop a run (SIGTSTP, SIGTTIN, SIGTTOU)
  // wait, and take effect once let go: a run stopped while it holds a
  // lock would keep every other run from the world.
  virtual void holdStops(bool hold) = 0;
};
