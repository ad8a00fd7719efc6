#include "admin/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>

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
    // The system's clock itself: time(2) reads a coarse copy of it that may
    // lag by a tick, and would date a copy made in the first milliseconds
    // of a second by the second before.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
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

// A copy asked for where there is nothing yet goes into the folder DEST
// names: refused before anything is written when there is no such folder,
// and when DEST ends in "/" (a folder asked for) and is none. Without this
// a name meant as a folder that does not exist yet would become a plain
// file, replaced at every run.
void refuseWithoutFolder(const std::string& dest) {
  const bool folderAsked = dest.back() == '/';
  std::string folder = folderAsked ? dest.substr(0, dest.find_last_not_of('/') + 1) : folderOf(dest);
  if (folder.empty()) folder = "/";
  struct stat status {};
  const int found = ::stat(folder.c_str(), &status);
  const int error = errno;
  if (found == 0 && S_ISDIR(status.st_mode) && !folderAsked) return;
  std::string why = found == 0 && !S_ISDIR(status.st_mode) ? "is not a folder"
                    : found == 0 || error == ENOENT             ? "does not exist"
                                                                : std::string("cannot be reached: ") + std::strerror(error);
  throw CannotRun{dest + ": the folder " + folder + " " + why + "; nothing copied"};
}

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
  } else if (errno == ENOENT || errno == ENOTDIR) {
    refuseWithoutFolder(dest);
  } else {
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
  // The operator asked for the target, not for the file beside it.
  if (fd < 0) throw CannotRun{systemError(target.path, errno)};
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

// The stamp and K of a dated copy's name, UMOOTX-YYYYMMDD-HHMMSS or the
// same with -K after it (K from 2 on, as DatedNames gives them), K 1 for
// none; nothing for any other name, so that no other file is ever taken
// for a copy.
std::optional<std::pair<std::string, long>> datedStamp(const std::string& name) {
  const std::string prefix = std::string(kDataFileName) + "-";
  constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
  constexpr size_t kMostDigitsOfK = 9;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + kStampLength) return std::nullopt;
  const std::string stamp = name.substr(prefix.size(), kStampLength);
  for (size_t i = 0; i < kStampLength; ++i) {
    bool wanted = i == 8 ? stamp[i] == '-' : stamp[i] >= '0' && stamp[i] <= '9';
    if (!wanted) return std::nullopt;
  }
  const std::string rest = name.substr(prefix.size() + kStampLength);
  if (rest.empty()) return std::make_pair(stamp, 1L);
  const std::string k = rest.substr(1);
  if (rest[0] != '-' || k.empty() || k.size() > kMostDigitsOfK || k[0] == '0') return std::nullopt;
  if (!std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const long number = std::stol(k);
  if (number < 2) return std::nullopt;
  return std::make_pair(stamp, number);
}

}  // namespace

void requireCopiesFolder(const std::string& folder, const std::string& worldPath) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) throw CannotRun{systemError(folder, errno) + " (--keep needs a folder)"};
  if (!S_ISDIR(status.st_mode)) throw CannotRun{folder + ": not a folder (--keep needs a folder)"};
  struct stat worlds {};
  if (::stat(folderOf(worldPath).c_str(), &worlds) == 0 && worlds.st_dev == status.st_dev &&
      worlds.st_ino == status.st_ino) {
    throw CannotRun{folder + ": the world's own folder, where restore saves the world as it was; --keep takes a "
                             "folder of the world's copies alone"};
  }
}

PrunedCopies pruneCopies(const std::string& folder, int keep, const std::string& justMade) {
  PrunedCopies pruned;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    pruned.failed.push_back(systemError(folder, errno));
    return pruned;
  }
  struct Copy {
    std::string stamp;
    long k;
    std::string name;
  };
  std::vector<Copy> copies;
  const int folderFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    std::optional<std::pair<std::string, long>> dated = datedStamp(name);
    struct stat status {};
    // Regular files only, never a link (nor what it leads to).
    if (!dated || ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    copies.push_back({dated->first, dated->second, name});
  }
  // Newest first: by the stamp, then by K as a number (-10 after -9).
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return std::tie(a.stamp, a.k) > std::tie(b.stamp, b.k); });
  for (size_t i = static_cast<size_t>(keep); i < copies.size(); ++i) {
    const std::string path = inFolder(folder, copies[i].name);
    if (nameOf(justMade) == copies[i].name) continue;
    if (::unlinkat(folderFd, copies[i].name.c_str(), 0) == 0) {
      pruned.removed.push_back(path);
    } else {
      pruned.failed.push_back(systemError(path, errno));
    }
  }
  ::closedir(listing);
  return pruned;
}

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
  image.survey = surveyWorld(copy, image.length);
  image.findings = checkWorld(image.survey);
  for (const Finding& finding : image.findings) image.damaged = image.damaged || !finding.note;
  image.empty = std::all_of(image.survey.caverns.begin(), image.survey.caverns.end(), [](const SurveyedCavern& c) {
    auto empty = [](const std::optional<std::string>& text) { return text && text->empty(); };
    return c.damaged.empty() && empty(c.name) && empty(c.creator) &&
           std::all_of(c.wall.begin(), c.wall.end(), empty) &&
           std::all_of(c.tunnels.begin(), c.tunnels.end(), [](CavernNumber t) { return t == 0; });
  });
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
