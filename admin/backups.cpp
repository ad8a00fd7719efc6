#include "admin/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "admin/cannot_run.h"
#include "admin/image_calls.h"
#include "store/cavern_file.h"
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

std::string systemError(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// UMOOTX-YYYYMMDD-HHMMSS, the time in UTC.
std::string datedName() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char name[64];
  std::strftime(name, sizeof name, "-%Y%m%d-%H%M%S", &utc);
  return std::string(kDataFileName) + name;
}

// Where a copy asked for at `dest` goes, and whether a file already there
// is to be replaced.
struct Target {
  std::string path;
  bool replacing = false;
};

Target targetFor(const std::string& dest, const FileIdentity& world) {
  Target target{dest, false};
  struct stat status {};
  if (::lstat(dest.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) throw CannotRun{dest + ": a symbolic link; a backup never follows one"};
    if (S_ISDIR(status.st_mode)) {
      target.path = dest + (dest.back() == '/' ? "" : "/") + datedName();
      if (::lstat(target.path.c_str(), &status) == 0) throw CannotRun{target.path + ": exists already"};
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
  if (nameOf(target.path) == kDataFileName) {
    throw CannotRun{target.path + ": a backup never takes the name of a world"};
  }
  return target;
}

// Writes `bytes` to a new file beside the target and renames it into place,
// so that the target is never half written; the copy and the folder's new
// entry are on the disk before this returns.
void writeCopy(const Target& target, const std::string& bytes) {
  std::string folder = folderOf(target.path);
  std::string temporary = folder + "/." + nameOf(target.path) + ".part-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode);
  if (fd < 0) throw CannotRun{systemError(temporary, errno)};
  PosixFileCalls calls;
  ssize_t put = calls.pwrite(fd, bytes.data(), bytes.size(), 0);
  int error = put < 0 ? static_cast<int>(-put) : static_cast<size_t>(put) < bytes.size() ? ENOSPC : 0;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    int moved = target.replacing
                    ? ::rename(temporary.c_str(), target.path.c_str())
                    : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw CannotRun{systemError(target.path, error)};
  }
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0 || ::fsync(folderFd) != 0) {
    int folderError = errno;
    if (folderFd >= 0) ::close(folderFd);
    throw CannotRun{systemError(folder, folderError)};
  }
  ::close(folderFd);
}

// The copy to restore from: its first 96,000 bytes, read once, and its
// length.
struct SourceImage {
  std::string bytes;
  int64_t length = 0;
};

SourceImage readSource(const std::string& source, const FileIdentity& world) {
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CannotRun{systemError(source, errno)};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw CannotRun{source + ": not a regular file"};
  }
  if (status.st_dev == world.device && status.st_ino == world.inode) {
    ::close(fd);
    throw CannotRun{source + ": is the live world itself"};
  }
  SourceImage image;
  image.length = status.st_size;
  image.bytes.resize(static_cast<size_t>(std::min<int64_t>(status.st_size, kWorldLength)));
  PosixFileCalls calls;
  ssize_t got = calls.pread(fd, image.bytes.data(), image.bytes.size(), 0);
  ::close(fd);
  if (got < 0) throw CannotRun{systemError(source, static_cast<int>(-got))};
  image.bytes.resize(static_cast<size_t>(got));
  return image;
}

}  // namespace

SavedCopy backUpWorld(const std::string& worldPath, const std::string& dest) {
  PosixFileCalls calls;
  CavernFile world(calls, worldPath);
  world.openReadOnly();
  Target target = targetFor(dest, world.identity());
  SavedCopy copy;
  std::string bytes;
  int64_t length;
  {
    // One read, so that no visitor's change waits long behind the copy.
    ReadSection section(world);
    length = world.identity().size;
    bytes = world.readWorldImage();
  }
  writeCopy(target, bytes);
  copy.path = target.path;
  copy.bytes = bytes.size();
  copy.leftOut = length - static_cast<int64_t>(bytes.size());
  return copy;
}

Restoring restoreWorld(const std::string& worldPath, const std::string& source, bool force) {
  PosixFileCalls calls;
  CavernFile world(calls, worldPath);
  world.open();
  SourceImage image = readSource(source, world.identity());

  Restoring restoring;
  ImageCalls imageCalls(image.bytes);
  CavernFile copy(imageCalls, source);
  copy.openReadOnly();
  restoring.findings = checkWorld(surveyWorld(copy, image.length));
  for (const Finding& finding : restoring.findings) restoring.damaged = restoring.damaged || !finding.note;
  if (restoring.damaged && !force) return restoring;

  restoring.before = backUpWorld(worldPath, folderOf(worldPath));
  ChangeSection section(world);
  world.replaceWorldImage(image.bytes);
  section.finish();
  restoring.bytes = image.bytes.size();
  return restoring;
}
