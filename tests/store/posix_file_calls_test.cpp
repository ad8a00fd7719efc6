// PosixFileCalls where the system calls themselves misbehave: this test
// program puts its own pwrite and fdatasync in front of the C library's, so
// that a write can be cut short and then fail with a chosen errno, as a
// failing disk does.
#include "store/posix_file_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "store/cavern_file.h"

namespace {

// What the next pwrite calls do: write at most `count` bytes, or, with
// `error`, fail with it. An empty script passes every call through.
struct Step {
  size_t count;
  int error;
};
std::deque<Step> gWriteScript;
int gSyncError = 0;

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite"));
  if (gWriteScript.empty()) return real(fd, buffer, size, offset);
  Step step = gWriteScript.front();
  gWriteScript.pop_front();
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  return real(fd, buffer, std::min(size, step.count), offset);
}

extern "C" int fdatasync(int fd) {
  using Real = int (*)(int);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdatasync"));
  if (gSyncError != 0) {
    errno = gSyncError;
    return -1;
  }
  return real(fd);
}

namespace {

class PosixFileCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/undermoot-calls-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/UMOOTX";
  }
  void TearDown() override {
    gWriteScript.clear();
    gSyncError = 0;
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  // The message a WRITE of one wall line of cavern 1 would end with.
  std::string messageOfAWrite() {
    PosixFileCalls calls;
    CavernFile file(calls, path_);
    file.open();
    try {
      ChangeSection section(file);
      CavernRecord cavern;
      cavern.wall[0] = "HELLO";
      file.writeCavern(1, cavern);
      section.finish();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "(no failure)";
  }

  std::string folder_;
  std::string path_;
};

TEST_F(PosixFileCallsTest, TheErrnoAfterAWriteCutShortIsKept) {
  struct Case {
    const char* what;
    std::deque<Step> script;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"EIO after two bytes", {{2, 0}, {0, EIO}}, "Device fault"},
      {"ENOSPC after two bytes", {{2, 0}, {0, ENOSPC}}, "Disk full"},
      {"EDQUOT after one byte", {{1, 0}, {0, EDQUOT}}, "Disk full"},
      {"EFBIG after one byte", {{1, 0}, {0, EFBIG}}, "Disk full"},
      {"nothing more taken, no error", {{2, 0}, {0, 0}}, "Disk full"},
      {"EINTR in between is tried again", {{2, 0}, {0, EINTR}}, "(no failure)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gWriteScript = c.script;
    EXPECT_EQ(messageOfAWrite(), c.message);
    gWriteScript.clear();
  }
}

TEST_F(PosixFileCallsTest, AFailedFlushIsReported) {
  gSyncError = EIO;
  EXPECT_EQ(messageOfAWrite(), "Device fault");
  gSyncError = ENOSPC;
  EXPECT_EQ(messageOfAWrite(), "Disk full");
  gSyncError = EINVAL;  // a file system that cannot flush: nothing to wait for
  EXPECT_EQ(messageOfAWrite(), "(no failure)");
}

}  // namespace
