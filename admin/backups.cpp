#include "admin/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "admin/cannot_run.h"
#include "admin/held_signals.h"
#include "admin/image_calls.h"
#include "store/file_errors.h"
#include "store/posix_file_calls.h"

namespace {

constexpr mode_t kCopyMode = 0660;  // less the umask, as the world is shared by its group

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

std::string systemError(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// A write that failed in the words the program uses for its own ("Disk
// full" for a full disk, a quota or a size limit).
std::string writeError(const std::string& path, int error) {
  return path + ": " + messageForError(error, FileStep::kWrite);
}

// Dated names: UMOOTX-YYYYMMDD-HHMMSS, the time in UTC, and after it the
// same with -2, -3 and so on, for copies made within one second.
class DatedNames {
 public:
  explicit DatedNames(const std::string& folder) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &utc);
    base_ = inFolder(folder, std::string(kDataFileName) + stamp);
  }

  std::string current() const { return taken_ == 1 ? base_ : base_ + "-" + std::to_string(taken_); }
  // The first free one from the current on, as the folder stands now.
  std::string free() {
    struct stat status {};
    while (::lstat(current().c_str(), &status) == 0) ++taken_;
    return current();
  }
  // The current one was taken meanwhile by another hand.
  void next() { ++taken_; }

 private:
  std::string base_;
  int taken_ = 1;
};

// Where a copy asked for at `dest` goes: a file named by the operator
// (replaced when it is a regular file), or a dated name in a folder.
struct Target {
  std::string path;
  bool replacing = false;
  std::optional<DatedNames> dated;
};

void refuseWorldName(const std::string& path) {
  if (nameOf(path) == kDataFileName) throw CannotRun{path + ": a backup never takes the name of a world"};
}

Target targetFor(const std::string& dest, const FileIdentity& world) {
  Target target{dest, false, std::nullopt};
  struct stat status {};
  if (::lstat(dest.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) throw CannotRun{dest + ": a symbolic link; a backup never follows one"};
    if (S_ISDIR(status.st_mode)) {
      target.dated.emplace(dest);
      target.path = target.dated->free();
    } else if (!S_ISREG(status.st_mode)) {
      throw CannotRun{dest + ": not a regular file; a backup replaces nothing else"};
    } else if (status.st_dev == world.device && status.st_ino == world.inode) {
      throw CannotRun{dest + ": is the world itself"};
    } else {
      target.replacing = true;
    }
  } else if (errno != ENOENT) {
    throw CannotRun{systemError(dest, errno)};
  }
  refuseWorldName(target.path);
  return target;
}

// Writes all of `bytes` to `fd` and flushes them to the disk; 0 or the
// errno that stopped it.
int writeAndSync(int fd, const std::string& bytes) {
  PosixFileCalls calls;
  ssize_t put = calls.pwrite(fd, bytes.data(), bytes.size(), 0);
  int error = put < 0 ? static_cast<int>(-put) : static_cast<size_t>(put) < bytes.size() ? ENOSPC : 0;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  return error;
}

// The folder's new entry on the disk.
void syncFolder(const std::string& folder) {
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0 || ::fsync(folderFd) != 0) {
    int folderError = errno;
    if (folderFd >= 0) ::close(folderFd);
    throw CannotRun{systemError(folder, folderError)};
  }
  ::close(folderFd);
}

// Writes `bytes` to a new file beside the target and renames it into place,
// so that the target is never half written; the copy and the folder's new
// entry are on the disk before this returns. A dated name taken meanwhile
// by another hand gives way to the next.
void writeCopy(Target& target, const std::string& bytes) {
  std::string folder = folderOf(target.path);
  std::string temporary = folder + "/." + nameOf(target.path) + ".part-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode);
  if (fd < 0) throw CannotRun{systemError(temporary, errno)};
  int error = writeAndSync(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  std::string failed = error != 0 ? writeError(target.path, error) : std::string();
  while (error == 0) {
    int moved = target.replacing
                    ? ::rename(temporary.c_str(), target.path.c_str())
                    : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE);
    if (moved == 0) break;
    error = errno;
    if (error == EEXIST && target.dated) {
      target.dated->next();
      target.path = target.dated->free();
      error = 0;
    } else {
      failed = systemError(target.path, error);
    }
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw CannotRun{failed};
  }
  syncFolder(folder);
}

// The world as it is, saved in a new dated file beside it: created only
// where no file is (a name taken meanwhile gives way to the next), on the
// disk with its folder's entry before this returns, and removed again when
// it cannot be written whole.
std::string saveBeside(const std::string& worldPath, const std::string& bytes) {
  std::string folder = folderOf(worldPath);
  DatedNames names(folder);
  std::string path = names.free();
  int fd;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode)) < 0) {
    if (errno != EEXIST) throw CannotRun{systemError(path, errno) + "; nothing restored"};
    names.next();
    path = names.free();
  }
  int error = writeAndSync(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw CannotRun{writeError(path, error) + "; nothing restored"};
  }
  syncFolder(folder);
  return path;
}

}  // namespace

SavedCopy backUpWorld(const std::string& worldPath, const std::string& dest) {
  PosixFileCalls calls(endNoted);
  CavernFile world(calls, worldPath);
  world.openReadOnly();
  Target target = targetFor(dest, world.identity());
  std::string bytes;
  int64_t length;
  {
    // One read, so that no visitor's change waits long behind the copy.
    SignalsHeld held;
    ReadSection section(world);
    length = world.identity().size;
    bytes = world.readWorldImage();
  }
  writeCopy(target, bytes);
  return {target.path, bytes.size(), length - static_cast<int64_t>(bytes.size())};
}

RestoreSource readRestoreSource(const std::string& source, CavernFile& world) {
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CannotRun{systemError(source, errno)};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw CannotRun{source + ": not a regular file"};
  }
  const FileIdentity live = world.identity();
  if (status.st_dev == live.device && status.st_ino == live.inode) {
    ::close(fd);
    throw CannotRun{source + ": is the live world itself"};
  }
  // Read up to the world's length whatever the size says: a file may say 0
  // and hold bytes all the same.
  RestoreSource image;
  image.length = status.st_size;
  image.bytes.resize(static_cast<size_t>(kWorldLength));
  PosixFileCalls calls;
  ssize_t got = calls.pread(fd, image.bytes.data(), image.bytes.size(), 0);
  ::close(fd);
  if (got < 0) throw CannotRun{systemError(source, static_cast<int>(-got))};
  image.bytes.resize(static_cast<size_t>(got));
  image.length = std::max<int64_t>(image.length, got);

  ImageCalls imageCalls(image.bytes);
  CavernFile copy(imageCalls, source);
  copy.openReadOnly();
  image.findings = checkWorld(surveyWorld(copy, image.length));
  for (const Finding& finding : image.findings) image.damaged = image.damaged || !finding.note;
  return image;
}

SavedCopy restoreWorld(CavernFile& world, const std::string& worldPath, const std::string& image) {
  ChangeSection section(world);
  const int64_t length = world.identity().size;
  const std::string before = world.readWorldImage();
  const std::string saved = saveBeside(worldPath, before);
  bool wroteWorld = false;
  try {
    world.reserve(0, static_cast<int64_t>(image.size()));
    wroteWorld = true;
    world.replaceWorldImage(image);
  } catch (const Failure& failure) {
    bool wroteBack = false;
    if (wroteWorld) {
      try {
        world.replaceWorldImage(before);
        wroteBack = true;
      } catch (const Failure&) {
        // Said below: the saved copy is then the only whole world.
      }
    }
    throw RestoreFailed{failure, saved, wroteWorld, wroteBack};
  }
  try {
    section.finish();
  } catch (const Failure& failure) {
    // The flush failed once the world was let go: visitors may have changed
    // the restored world since, so it is not written back.
    throw RestoreFailed{failure, saved, true, false};
  }
  return {saved, image.size(), length - static_cast<int64_t>(before.size())};
}
