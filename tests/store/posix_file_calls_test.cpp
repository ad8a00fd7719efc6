// PosixFileCalls where the system calls themselves misbehave: this test
// program puts its own pwrite, fallocate and fdatasync in front of the C
// library's, so that a write can be cut short and then fail with a chosen
// errno, as a failing disk does, and room can be refused. Also the real
// fallocate, the limit on file sizes and the signal mask.
#include "store/posix_file_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
int gReserveError = 0;  // what fallocate fails with; 0: the real one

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

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using Real = int (*)(int, int, off_t, off_t);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fallocate"));
  if (gReserveError != 0) {
    errno = gReserveError;
    return -1;
  }
  return real(fd, mode, offset, length);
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
    gReserveError = 0;
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  // The message a WRITE of one wall line of cavern `number` would end with.
  std::string messageOfAWrite(CavernNumber number = 1) {
    PosixFileCalls calls;
    CavernFile file(calls, path_);
    file.open();
    try {
      ChangeSection section(file);
      CavernRecord cavern;
      cavern.wall[0] = "HELLO";
      file.writeCavern(number, cavern);
      section.finish();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "(no failure)";
  }

  off_t sizeOfFile() const {
    struct stat status {};
    return stat(path_.c_str(), &status) == 0 ? status.st_size : -1;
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

TEST_F(PosixFileCallsTest, NoRoomWritesNothing) {
  struct Case {
    int error;
    const char* message;
    off_t size;  // the file's length afterwards
  };
  const std::vector<Case> cases = {
      {ENOSPC, "Disk full", 0}, {EDQUOT, "Disk full", 0},           {EFBIG, "Disk full", 0},
      {EIO, "Device fault", 0}, {EOPNOTSUPP, "(no failure)", 1794},  // no fallocate here: written as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    unlink(path_.c_str());
    gReserveError = c.error;
    EXPECT_EQ(messageOfAWrite(), c.message);
    EXPECT_EQ(sizeOfFile(), c.size);
  }
}

TEST_F(PosixFileCallsTest, RoomLeavesTheFileAsItWas) {
  int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ROOM", 4), 4);
  PosixFileCalls calls;
  int result = calls.reserve(fd, 1920, 1794);
  EXPECT_TRUE(result == 0 || result == -EOPNOTSUPP) << result;
  EXPECT_EQ(sizeOfFile(), 4);
  char bytes[5] = {};
  EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), 4);
  EXPECT_STREQ(bytes, "ROOM");
  close(fd);
}

// Under a limit on file sizes of 4,096 bytes, cavern 2 (to byte 3,714)
// fits and cavern 3 (to 5,634) does not: "Disk full" before anything is
// written, and no SIGXFSZ, which would end the run unreported. In a child,
// so that the limit stays there.
TEST_F(PosixFileCallsTest, ALimitOnFileSizesIsDiskFullBeforeAnyWrite) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {4096, 4096};
    bool held = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    held = held && messageOfAWrite(3) == "Disk full" && sizeOfFile() == 0;
    held = held && messageOfAWrite(2) == "(no failure)" && sizeOfFile() == 3714;
    _exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The stop signals wait while held and come once let go; the mask is put
// back as it was found.
int gStopsTaken = 0;
void takeStop(int) { ++gStopsTaken; }

TEST_F(PosixFileCallsTest, StopSignalsWaitWhileHeld) {
  struct sigaction taking {
  }, before{};
  taking.sa_handler = takeStop;
  sigemptyset(&taking.sa_mask);
  sigaction(SIGTSTP, &taking, &before);
  sigset_t found, usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &found);

  PosixFileCalls calls;
  gStopsTaken = 0;
  calls.holdStops(true);
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1}) EXPECT_TRUE(sigismember(&now, stop)) << stop;
  raise(SIGTSTP);
  EXPECT_EQ(gStopsTaken, 0);
  calls.holdStops(false);
  EXPECT_EQ(gStopsTaken, 1);
  sigprocmask(SIG_BLOCK, nullptr, &now);
  for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) EXPECT_FALSE(sigismember(&now, stop)) << stop;
  EXPECT_TRUE(sigismember(&now, SIGUSR1));

  sigprocmask(SIG_SETMASK, &found, nullptr);
  sigaction(SIGTSTP, &before, nullptr);
}

}  // namespace
