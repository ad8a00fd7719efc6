#include "store/cavern_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, so a group can share a world
// Every open: never through a symbolic link, never waiting (a FIFO would
// wait for a writer), never inherited by a program started later.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

[[noreturn]] void failText(FailureKind kind, const char* message, const std::string& what) {
  throw Failure(kind, message, 0, what);
}

// The stored forms of the items, byte order spelled out.
std::string encodeText(const std::string& text) {
  if (text.size() > static_cast<size_t>(kMaxTextLength)) {
    failText(FailureKind::kTextTooLong, "Bad record length", "a text of " + std::to_string(text.size()) + " bytes");
  }
  std::string bytes;
  bytes += static_cast<char>(text.size() & 0xFF);
  bytes += static_cast<char>((text.size() >> 8) & 0xFF);
  return bytes + text;
}

std::string encodeNumber(CavernNumber value) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  std::string bytes;
  for (int i = 0; i < kNumberItemLength; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// `items` is the run of records read; `index` counts from 0 within it.
const unsigned char* recordOf(const std::string& items, int index) {
  return reinterpret_cast<const unsigned char*>(items.data()) + static_cast<size_t>(index) * kRecordLength;
}

std::string decodeText(const std::string& items, int index) {
  const unsigned char* record = recordOf(items, index);
  unsigned length = record[0] | (record[1] << 8);
  if (length > static_cast<unsigned>(kMaxTextLength)) {
    failText(FailureKind::kDamagedText, "Bad record length", "a stored length of " + std::to_string(length));
  }
  return std::string(reinterpret_cast<const char*>(record) + kTextLengthBytes, length);
}

CavernNumber decodeNumber(const std::string& items, int index) {
  const unsigned char* record = recordOf(items, index);
  uint32_t bits = 0;
  for (int i = 0; i < kNumberItemLength; ++i) bits |= static_cast<uint32_t>(record[i]) << (8 * i);
  CavernNumber value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string describeNumber(CavernNumber number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "cavern number %.9g", static_cast<double>(number));
  return buffer;
}

// An item put at the start of record `index` (from 0) of a cavern's records.
void putItem(std::string& records, int index, const std::string& item) {
  records.replace(static_cast<size_t>(index) * kRecordLength, item.size(), item);
}

void putTunnels(std::string& records, const std::array<CavernNumber, kTunnelSlots>& tunnels) {
  for (int i = 0; i < kTunnelSlots; ++i) putItem(records, kFirstTunnelItem - 1 + i, encodeNumber(tunnels[i]));
}

void putCavern(std::string& records, const CavernRecord& cavern) {
  putItem(records, kNameItem - 1, encodeText(cavern.name));
  putTunnels(records, cavern.tunnels);
  putItem(records, kCreatorItem - 1, encodeText(cavern.creator));
  for (int i = 0; i < kWallLines; ++i) putItem(records, kFirstWallItem - 1 + i, encodeText(cavern.wall[i]));
}

// The bytes of the item at the start of `record` (cut to what it holds):
// a text's length and characters, the whole record for a text whose stored
// length is damaged, a number's four bytes.
std::string_view itemIn(std::string_view record, int item) {
  size_t length = kNumberItemLength;
  if (item == kNameItem || item >= kCreatorItem) {
    const auto low = static_cast<unsigned char>(record.size() > 0 ? record[0] : 0);
    const auto high = static_cast<unsigned char>(record.size() > 1 ? record[1] : 0);
    const unsigned stored = low | (high << 8);
    length = stored > static_cast<unsigned>(kMaxTextLength) ? kRecordLength : kTextLengthBytes + stored;
  }
  return record.substr(0, std::min(length, record.size()));
}

// An empty text, or a tunnel that holds 0 (-0 too, as a tunnel reads).
bool isEmptyItem(std::string_view bytes, int item) {
  if (item >= kFirstTunnelItem && item < kCreatorItem && bytes.size() == kNumberItemLength) {
    return decodeNumber(std::string(bytes), 0) == 0;
  }
  return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == '\0'; });
}

// kItemsDown is kUpperFirst for items that move down across the boundary.
enum class PageOrder { kOneWrite, kLowerFirst, kUpperFirst, kItemsDown };

bool isTextItem(int item) { return item == kNameItem || item >= kCreatorItem; }

// How `after` goes in place of `before`, from `offset` (a record's start)
// within one cavern, across the page boundary at `boundary`.
PageOrder pageOrder(int64_t offset, std::string_view before, std::string_view after, int64_t boundary) {
  struct Record {
    bool below;
    int item;
    std::string_view old;
    std::string_view now;
  };
  std::vector<Record> records;
  bool changedBelow = false;
  bool changedAbove = false;
  std::optional<PageOrder> tunnelOne;  // where tunnel 1 comes or goes
  for (size_t at = 0; at < after.size(); at += kRecordLength) {
    const int64_t start = offset + static_cast<int64_t>(at);
    const int item = static_cast<int>(start / kRecordLength % kRecordsPerCavern) + 1;
    const Record record{start < boundary, item, itemIn(before.substr(at, kRecordLength), item),
                        itemIn(after.substr(at, kRecordLength), item)};
    records.push_back(record);
    if (record.old == record.now) continue;
    (record.below ? changedBelow : changedAbove) = true;
    if (item == kFirstTunnelItem && isEmptyItem(record.old, item) != isEmptyItem(record.now, item)) {
      // A cavern coming into being: tunnel 1, which makes it used, last;
      // one going: tunnel 1 first. Either way a torn cavern is a vacant
      // slot holding stray items.
      const bool comes = isEmptyItem(record.old, item);
      tunnelOne = record.below == comes ? PageOrder::kUpperFirst : PageOrder::kLowerFirst;
    }
  }
  if (!changedBelow || !changedAbove) return PageOrder::kOneWrite;
  if (tunnelOne) return *tunnelOne;
  // An item that moves across the boundary (a wall that scrolls, the lines
  // after an erased one, the tunnels after a cut one move up; lines put
  // back lower down move down) is written where it goes first: a torn
  // cavern then holds it twice, never not at all. Where items cross both
  // ways no order keeps them all; those moving up are kept.
  bool up = false;
  bool down = false;
  for (const Record& to : records) {
    if (to.old == to.now || isEmptyItem(to.now, to.item)) continue;
    for (const Record& from : records) {
      const bool moves = from.below != to.below && isTextItem(from.item) == isTextItem(to.item) &&
                         from.old == to.now && from.now != from.old;
      if (moves) (to.below ? up : down) = true;
    }
  }
  if (up) return PageOrder::kLowerFirst;
  if (down) return PageOrder::kItemsDown;
  // Nothing moves across it: no order loses anything both worlds hold.
  return PageOrder::kOneWrite;
}

std::string transfer(const char* call, size_t size, int64_t offset) {
  return std::string(call) + " of " + std::to_string(size) + " bytes at byte " + std::to_string(offset);
}

}  // namespace

int64_t itemOffset(CavernNumber number, int item) {
  // The first record, 15 * N - 14, rounded to the nearest whole number (an
  // exact half to the even one) and held as a signed 32-bit value.
  float first = static_cast<float>(kRecordsPerCavern) * number - (kRecordsPerCavern - 1);
  float rounded = std::nearbyint(first);
  if (!(rounded >= static_cast<float>(std::numeric_limits<int32_t>::min()) && rounded < 2147483648.0F)) {
    failText(FailureKind::kBadNumber, "Overflow", describeNumber(number));  // NaN and the infinities too
  }
  auto record = static_cast<int32_t>(rounded);
  // Only caverns 1 to 50 exist. A damaged tunnel holding a fraction or a
  // number above 50 would otherwise read and write records of other
  // caverns, or far past the end of the world.
  if (record < 1 || number != std::nearbyint(number) || number > static_cast<float>(kMaxCaverns)) {
    failText(FailureKind::kBadNumber, "Bad record number", describeNumber(number));
  }
  return static_cast<int64_t>(kRecordLength) * (static_cast<int64_t>(record) + item - 2);
}

ByteRange cavernRange(CavernNumber number, const CavernRecord& cavern) {
  const int64_t first = itemOffset(number, kNameItem);
  const int64_t lastItemEnd = itemOffset(number, kRecordsPerCavern) + kTextLengthBytes +
                              static_cast<int64_t>(cavern.wall[kWallLines - 1].size());
  return {first, lastItemEnd - first};
}

std::optional<int> itemPastPageBoundary(CavernNumber number) {
  const int64_t start = itemOffset(number, kNameItem);
  const int64_t boundary = (start / kPageLength + 1) * kPageLength;
  if (boundary >= start + kCavernLength) return std::nullopt;
  return static_cast<int>((boundary - start) / kRecordLength) + 1;
}

ByteRange tunnelsRange(CavernNumber number) {
  const int64_t first = itemOffset(number, kFirstTunnelItem);
  return {first, itemOffset(number, kCreatorItem - 1) + kNumberItemLength - first};
}

CavernFile::CavernFile(FileCalls& calls, std::string path)
    : calls_(calls), path_(std::move(path)), laneByte_(kFirstLaneLockByte + getpid() % kLaneCount) {}

CavernFile::~CavernFile() { close(); }

void CavernFile::fail(int result, FileStep step, const std::string& what) {
  throw Failure(FailureKind::kFileSystem, messageForError(-result, step), -result, what, path_);
}

int CavernFile::openRegular(int flags, mode_t mode) {
  int fd = calls_.open(path_.c_str(), flags | kOpenFlags, mode);
  if (fd < 0) return fd;
  FileIdentity identity;
  int checked = calls_.identify(fd, identity);
  if (checked == 0 && !S_ISREG(identity.mode)) {
    calls_.close(fd);
    throw Failure(FailureKind::kFileSystem, "Path/File access error", 0, "open: not a regular file", path_);
  }
  if (checked == 0) checked = calls_.makeBlocking(fd);
  if (checked != 0) {
    calls_.close(fd);
    fail(checked, FileStep::kOpen, "fstat after open");
  }
  return fd;
}

std::optional<Failure> CavernFile::open() {
  // Made here or found: only a file made here needs its folder flushed.
  int fd = openRegular(O_RDWR | O_CREAT | O_EXCL, kNewFileMode);
  const bool made = fd >= 0;
  if (fd == -EEXIST) fd = openRegular(O_RDWR | O_CREAT, kNewFileMode);
  const int first = fd;
  const bool refused = first == -EACCES || first == -EPERM || first == -EROFS;
  if (fd < 0 && refused) fd = openRegular(O_WRONLY, 0);
  if (fd < 0 && refused) fd = openRegular(O_RDONLY, 0);
  // When nothing works, the first refusal says the most: a missing file in
  // a folder that may not be written is a matter of access, not of a path.
  if (fd < 0) fail(first, FileStep::kOpen, "open for reading and writing");
  fd_ = fd;
  // Kept for the first write to a file opened without write access: on a
  // read-only file system it is "Permission denied", not an access error.
  writeRefusal_ = first < 0 ? first : 0;
  if (!made) return std::nullopt;
  const size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  if (int result = calls_.syncFolder(folder.c_str()); result < 0) {
    return Failure(FailureKind::kFileSystem, messageForError(-result, FileStep::kSync), -result,
                   "fsync of the folder after the data file was made", folder);
  }
  return std::nullopt;
}

void CavernFile::openReadOnly() {
  int fd = openRegular(O_RDONLY, 0);
  if (fd < 0) fail(fd, FileStep::kOpen, "open for reading");
  fd_ = fd;
}

void CavernFile::close() {
  if (fd_ < 0) return;
  // A run that ends on a failure still flushes what it wrote before.
  if (unsynced_) calls_.sync(fd_);
  unsynced_ = false;
  calls_.close(fd_);
  fd_ = -1;
  held_ = Held::kNothing;
  forgetKept();
  releaseStops();
}

FileIdentity CavernFile::identity() {
  FileIdentity identity;
  if (int result = calls_.identify(fd_, identity); result < 0) fail(result, FileStep::kRead, "fstat");
  return identity;
}

void CavernFile::waitBehind(int64_t byte) {
  // Only a byte that a change holds is waited on, and let go at once: a
  // read that held it would keep the next change from taking it.
  if (calls_.byteIsLocked(fd_, byte, RangeLock::kShared) != 1) return;
  int passed = calls_.lockRange(fd_, byte, 1, RangeLock::kShared, true);
  if (passed == -EINTR) throw TerminationRequested{};
  if (passed == 0) calls_.lockRange(fd_, byte, 1, RangeLock::kUnlock, false);
}

void CavernFile::holdStops() {
  if (stopsHeld_) return;
  calls_.holdStops(true);
  stopsHeld_ = true;
}

void CavernFile::releaseStops() {
  if (!stopsHeld_) return;
  stopsHeld_ = false;
  calls_.holdStops(false);
}

// The stop signals are held from before the first lock taken on the way in
// to after the last let go: a run waiting in a lane or at the gate holds
// locks that others wait behind.
void CavernFile::lockShared() {
  if (fd_ < 0) return;
  holdStops();
  try {
    takeShared();
  } catch (...) {
    releaseStops();
    throw;
  }
}

void CavernFile::lockExclusive() {
  if (fd_ < 0) return;
  // Before the lock, not while holding it: the check is two system calls
  // that every other run would wait for.
  checkStillTheWorld();
  holdStops();
  try {
    takeExclusive();
  } catch (...) {
    releaseStops();
    throw;
  }
  changing_ = true;
}

void CavernFile::takeShared() {
  if (fd_ < 0) return;
  // A change is queued only while one holds the gate: with the gate free,
  // the read goes straight to the world.
  if (calls_.byteIsLocked(fd_, kGateLockByte, RangeLock::kShared) == 1) {
    waitBehind(laneByte_);
    waitBehind(kGateLockByte);
  }
  int locked = calls_.lockRange(fd_, kWorldLockByte, 1, RangeLock::kShared, true);
  if (locked == -EINTR) throw TerminationRequested{};
  // A refusal (no locks on this file system, or a file opened for writing
  // only) is no failure: the run goes on unlocked, as a lone visitor's
  // always could.
  held_ = locked == 0 ? Held::kShared : Held::kNothing;
}

int CavernFile::queueForTheWorld() {
  // The turn and the lane are let go once the gate is closed, so that their
  // waiters are woken while this change still waits for the world, not
  // while it holds it; the gate once the world is held, so that the next
  // change closes it while this one works.
  int lane = calls_.lockRange(fd_, laneByte_, 1, RangeLock::kExclusive, true);
  int turn = lane == 0 ? calls_.lockRange(fd_, kTurnLockByte, 1, RangeLock::kExclusive, true) : lane;
  int gate = turn == 0 ? calls_.lockRange(fd_, kGateLockByte, 1, RangeLock::kExclusive, true) : turn;
  if (lane == 0) calls_.lockRange(fd_, kTurnLockByte, laneByte_ - kTurnLockByte + 1, RangeLock::kUnlock, false);
  int world = gate == 0 ? calls_.lockRange(fd_, kWorldLockByte, 1, RangeLock::kExclusive, true) : gate;
  if (gate == 0) calls_.lockRange(fd_, kGateLockByte, 1, RangeLock::kUnlock, false);
  return world;
}

void CavernFile::takeExclusive() {
  if (fd_ < 0) return;
  held_ = Held::kNothing;
  // Nobody to queue behind when nobody holds the world, the gate or the
  // turn: one try takes all three, and the gate and the turn are let go
  // again at once. Otherwise the change queues.
  int world = calls_.lockRange(fd_, kWorldLockByte, kTurnLockByte - kWorldLockByte + 1, RangeLock::kExclusive, false);
  if (world == 0) {
    calls_.lockRange(fd_, kGateLockByte, kTurnLockByte - kGateLockByte + 1, RangeLock::kUnlock, false);
  } else if (world == -EAGAIN || world == -EACCES) {
    world = queueForTheWorld();
  }
  if (world == -EINTR) throw TerminationRequested{};
  // A refusal leaves the change unlocked, as a refused read lock does.
  if (world == 0) held_ = Held::kExclusive;
}

void CavernFile::unlock() {
  if (fd_ < 0) return;
  if (held_ != Held::kNothing) calls_.lockRange(fd_, kWorldLockByte, 1, RangeLock::kUnlock, false);
  held_ = Held::kNothing;
  forgetKept();
  releaseStops();
}

void CavernFile::forgetKept() {
  changing_ = false;
  for (KeptCavern& kept : kept_) kept.number = 0;
}

void CavernFile::checkStillTheWorld() {
  // Another hand may have removed the data file, or put another file in its
  // place, since this run opened it: whatever is written now would be lost
  // with the old file, unseen by anybody.
  FileIdentity named, open;
  int byName = calls_.identifyName(path_.c_str(), named);
  if (byName == -ENOENT || byName == -ENOTDIR) {
    throw Failure(FailureKind::kWorldGone, "Path not found", -byName, "lstat: the data file is gone", path_);
  }
  if (byName < 0) fail(byName, FileStep::kOpen, "lstat");
  if (int result = calls_.identify(fd_, open); result < 0) fail(result, FileStep::kOpen, "fstat");
  if (named.device != open.device || named.inode != open.inode) {
    throw Failure(FailureKind::kWorldGone, "Path not found", 0, "lstat: the data file was replaced", path_);
  }
}

void CavernFile::finishChange() {
  unlock();
  if (fd_ < 0) return;
  // A file put in the world's place while this change held the lock has
  // had the change written to it, and nobody will see it there.
  checkStillTheWorld();
  syncWrites();
}

void CavernFile::syncWrites() {
  if (fd_ < 0 || !unsynced_) return;
  unsynced_ = false;
  int result = calls_.sync(fd_);
  // A file system that cannot flush a file at all leaves nothing to wait for.
  if (result == 0 || result == -EINVAL || result == -EOPNOTSUPP) return;
  fail(result, FileStep::kSync, "fdatasync");
}

const std::string& CavernFile::readItems(CavernNumber number, int firstItem, int count, int lastItemLength) {
  // The items of one call lie together, so they are read in one go; what
  // lies beyond the end of the file reads as zero.
  int64_t offset = itemOffset(number, firstItem);
  readBuffer_.resize(static_cast<size_t>(count) * kRecordLength);
  size_t wanted = static_cast<size_t>(count - 1) * kRecordLength + lastItemLength;
  ssize_t got = calls_.pread(fd_, readBuffer_.data(), wanted, offset);
  if (got < 0) fail(static_cast<int>(got), FileStep::kRead, transfer("pread", wanted, offset));
  std::fill(readBuffer_.begin() + got, readBuffer_.end(), '\0');
  return readBuffer_;
}

const std::string& CavernFile::readWhole(CavernNumber number) {
  const std::string& records = readItems(number, kNameItem, kRecordsPerCavern, kRecordLength);
  if (changing_) keep(number, records);
  return records;
}

void CavernFile::keep(CavernNumber number, const std::string& records) {
  KeptCavern* slot = nullptr;
  for (KeptCavern& kept : kept_) {
    if (kept.number == number) slot = &kept;
  }
  if (slot == nullptr) {
    slot = &kept_[nextKept_];
    nextKept_ = (nextKept_ + 1) % kept_.size();
  }
  slot->number = number;
  slot->records = records;
}

const std::string& CavernFile::recordsOf(CavernNumber number) {
  if (changing_) {
    for (const KeptCavern& kept : kept_) {
      if (kept.number == number) return kept.records;
    }
  }
  return readWhole(number);
}

void CavernFile::reserve(int64_t offset, int64_t length) {
  if (fd_ < 0 || length <= 0) return;
  int result = calls_.reserve(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (result == 0 || result == -EOPNOTSUPP) return;
  std::string what = "fallocate of " + std::to_string(length) + " bytes at byte " + std::to_string(offset);
  // A file opened without write access: the refusal its first write gives.
  if (result == -EBADF && writeRefusal_ != 0) fail(writeRefusal_, FileStep::kWrite, what);
  // ENOSPC, EDQUOT and EFBIG are "Disk full".
  fail(result, FileStep::kWrite, what);
}

void CavernFile::writeInPageOrder(int64_t offset, std::string_view before, std::string_view after) {
  const int64_t boundary = (offset / kPageLength + 1) * kPageLength;
  const int64_t end = offset + static_cast<int64_t>(after.size());
  const PageOrder order = boundary < end ? pageOrder(offset, before, after, boundary) : PageOrder::kOneWrite;
  if (order == PageOrder::kOneWrite) {
    writeItem(offset, after);
    return;
  }
  // An item that moves down may land past the end of the file, and a power
  // cut may keep the old length with the new page: the file is made as
  // long as the change makes it, and flushed, first.
  if (order == PageOrder::kItemsDown && end > identity().size) {
    if (int result = calls_.truncate(fd_, static_cast<off_t>(end)); result < 0) {
      fail(result, FileStep::kWrite, "ftruncate to " + std::to_string(end) + " bytes");
    }
    unsynced_ = true;
    flushFirstPart();
  }
  const auto split = static_cast<size_t>(boundary - offset);
  const bool lowerFirst = order == PageOrder::kLowerFirst;
  writeItem(lowerFirst ? offset : boundary, lowerFirst ? after.substr(0, split) : after.substr(split));
  flushFirstPart();
  writeItem(lowerFirst ? boundary : offset, lowerFirst ? after.substr(split) : after.substr(0, split));
}

void CavernFile::flushFirstPart() {
  int result = calls_.sync(fd_);
  if (result == 0) unsynced_ = false;
  // A file system that cannot flush a file at all makes no promise to keep.
  if (result == 0 || result == -EINVAL || result == -EOPNOTSUPP) return;
  fail(result, FileStep::kSync, "fdatasync of a cavern's first part");
}

void CavernFile::writeItem(int64_t offset, std::string_view bytes) {
  unsynced_ = true;
  ssize_t put = calls_.pwrite(fd_, bytes.data(), bytes.size(), offset);
  if (put >= 0 && static_cast<size_t>(put) == bytes.size()) return;
  std::string what = transfer("pwrite", bytes.size(), offset);
  if (put == -EBADF && writeRefusal_ != 0) fail(writeRefusal_, FileStep::kWrite, what);
  if (put < 0) fail(static_cast<int>(put), FileStep::kWrite, what);
  // Fewer bytes than handed over, and no error: no more would fit.
  throw Failure(FailureKind::kFileSystem, "Disk full", 0, what + ": cut short", path_);
}

CavernRecord CavernFile::readCavern(CavernNumber number) {
  const std::string& items = readWhole(number);
  CavernRecord cavern;
  cavern.name = decodeText(items, kNameItem - 1);
  for (int i = 0; i < kTunnelSlots; ++i) cavern.tunnels[i] = decodeNumber(items, kFirstTunnelItem - 1 + i);
  cavern.creator = decodeText(items, kCreatorItem - 1);
  for (int i = 0; i < kWallLines; ++i) cavern.wall[i] = decodeText(items, kFirstWallItem - 1 + i);
  return cavern;
}

std::string CavernFile::readName(CavernNumber number) { return readText(number, kNameItem); }

CavernTunnels CavernFile::readTunnels(CavernNumber number) {
  // Within a change, the whole cavern, in the same one pread: the change
  // may write it next.
  const std::string& items =
      changing_ ? readWhole(number) : readItems(number, kNameItem, 1 + kTunnelSlots, kNumberItemLength);
  CavernTunnels result;
  result.name = decodeText(items, kNameItem - 1);
  for (int i = 0; i < kTunnelSlots; ++i) result.tunnels[i] = decodeNumber(items, kFirstTunnelItem - 1 + i);
  return result;
}

std::string CavernFile::readText(CavernNumber number, int item) {
  return decodeText(readItems(number, item, 1, kRecordLength), 0);
}

CavernNumber CavernFile::readNumber(CavernNumber number, int item) {
  return decodeNumber(readItems(number, item, 1, kNumberItemLength), 0);
}

void CavernFile::writeTunnels(CavernNumber number, const std::array<CavernNumber, kTunnelSlots>& tunnels) {
  const std::string before = recordsOf(number);
  std::string records = before;
  putTunnels(records, tunnels);
  const ByteRange range = tunnelsRange(number);
  reserve(range);
  const size_t first = static_cast<size_t>(kFirstTunnelItem - 1) * kRecordLength;
  const auto length = static_cast<size_t>(range.length);
  writeInPageOrder(range.offset, std::string_view(before).substr(first, length),
                   std::string_view(records).substr(first, length));
  if (changing_) keep(number, records);
}

std::string CavernFile::readWorldImage() {
  int64_t length = std::min<int64_t>(identity().size, kWorldLength);
  std::string image(static_cast<size_t>(length), '\0');
  ssize_t got = calls_.pread(fd_, image.data(), image.size(), 0);
  if (got < 0) fail(static_cast<int>(got), FileStep::kRead, transfer("pread", image.size(), 0));
  image.resize(static_cast<size_t>(got));
  return image;
}

void CavernFile::replaceWorldImage(const std::string& image) {
  if (static_cast<int64_t>(image.size()) > kWorldLength) {
    throw Failure(FailureKind::kBadNumber, "Bad record number", 0, "an image longer than the world", path_);
  }
  reserve(0, static_cast<int64_t>(image.size()));
  writeItem(0, image);
  if (int result = calls_.truncate(fd_, static_cast<off_t>(image.size())); result < 0) {
    fail(result, FileStep::kWrite, "ftruncate to " + std::to_string(image.size()) + " bytes");
  }
}

namespace {

int64_t nonzeroBytes(const char* bytes, size_t count) {
  return std::count_if(bytes, bytes + count, [](char byte) { return byte != '\0'; });
}

// A text's record as the operator's tool writes it: the text, then zeros.
std::string cleanRecord(const std::string& text) {
  std::string record = encodeText(text);
  record.resize(kRecordLength, '\0');
  return record;
}

// The text of a record, or none when its stored length is damaged.
std::optional<std::string> soundText(const std::string& records, int index) {
  const unsigned char* record = recordOf(records, index);
  if ((record[0] | (record[1] << 8)) > kMaxTextLength) return std::nullopt;
  return decodeText(records, index);
}

// The bytes of `before` that held something and now lie behind the texts
// of `after`, record by record; a damaged text uses its whole record.
int64_t clearedBehind(const std::string& before, const std::string& after) {
  int64_t cleared = 0;
  for (size_t at = 0; at < after.size(); at += kRecordLength) {
    std::optional<std::string> text = soundText(after, static_cast<int>(at / kRecordLength));
    size_t used = text ? kTextLengthBytes + text->size() : kRecordLength;
    cleared += nonzeroBytes(before.data() + at + used, kRecordLength - used);
  }
  return cleared;
}

}  // namespace

ErasedText CavernFile::eraseWallLine(CavernNumber number, int line) {
  const int count = kWallLines - line + 1;
  const int firstItem = kFirstWallItem + line - 1;
  const std::string before = readItems(number, firstItem, count, kRecordLength);
  std::string after;
  for (int index = 1; index < count; ++index) {
    std::optional<std::string> text = soundText(before, index);
    after += text ? cleanRecord(*text) : before.substr(static_cast<size_t>(index) * kRecordLength, kRecordLength);
  }
  after += cleanRecord("");
  ErasedText erased{soundText(before, 0), clearedBehind(before, after)};
  writeRange(itemOffset(number, firstItem), before, after);
  return erased;
}

ErasedText CavernFile::clearText(CavernNumber number, int item) {
  const std::string before = readItems(number, item, 1, kRecordLength);
  const std::string after = cleanRecord("");
  ErasedText erased{soundText(before, 0), clearedBehind(before, after)};
  writeRange(itemOffset(number, item), before, after);
  return erased;
}

void CavernFile::zeroCavern(CavernNumber number) {
  const std::string before = readItems(number, kNameItem, kRecordsPerCavern, kRecordLength);
  writeRange(itemOffset(number, kNameItem), before, std::string(static_cast<size_t>(kCavernLength), '\0'));
}

// Zeros past the end of the file are left unwritten: they read as zeros
// already, and a cleared text in a cavern the file never reached would
// otherwise lengthen the world by up to 94 KB.
void CavernFile::writeRange(int64_t offset, std::string_view before, std::string_view after) {
  const int64_t end = identity().size;
  auto length = static_cast<int64_t>(after.size());
  while (length > 0 && offset + length > end && after[static_cast<size_t>(length - 1)] == '\0') --length;
  if (length == 0) return;
  reserve(offset, length);
  writeInPageOrder(offset, before.substr(0, static_cast<size_t>(length)),
                   after.substr(0, static_cast<size_t>(length)));
}

ClearedBytes CavernFile::clearUnusedBytes() {
  const std::string image = readWorldImage();
  std::string clean = image;
  // Each cavern's cleared bytes go in one write, from the first to the
  // last, the items between them as read.
  std::vector<ByteRange> spans;
  ClearedBytes cleared;
  for (size_t start = 0; start < image.size(); start += kRecordLength) {
    const size_t end = std::min(start + kRecordLength, image.size());
    const auto index = static_cast<int>(start / kRecordLength);
    const int item = index % kRecordsPerCavern + 1;
    size_t used = kNumberItemLength;
    if (item < kFirstTunnelItem || item >= kCreatorItem) {
      // A text; a length cut off by the end of the file reads as zeros, as
      // every read has it.
      auto byteAt = [&](size_t at) { return at < end ? static_cast<unsigned char>(image[at]) : 0U; };
      unsigned length = byteAt(start) | (byteAt(start + 1) << 8);
      if (length > static_cast<unsigned>(kMaxTextLength)) {
        cleared.damaged.push_back({index / kRecordsPerCavern + 1, item});
        continue;
      }
      used = kTextLengthBytes + length;
    }
    if (start + used >= end) continue;
    int64_t nonzero = nonzeroBytes(image.data() + start + used, end - start - used);
    if (nonzero == 0) continue;
    std::fill(clean.begin() + static_cast<std::ptrdiff_t>(start + used),
              clean.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    cleared.bytes += nonzero;
    const auto from = static_cast<int64_t>(start + used);
    const bool sameCavern = !spans.empty() && spans.back().offset / kCavernLength == from / kCavernLength;
    if (sameCavern) {
      spans.back().length = static_cast<int64_t>(end) - spans.back().offset;
    } else {
      spans.push_back({from, static_cast<int64_t>(end) - from});
    }
  }
  for (const ByteRange& span : spans) reserve(span);
  for (const ByteRange& span : spans) {
    writeItem(span.offset,
              std::string_view(clean).substr(static_cast<size_t>(span.offset), static_cast<size_t>(span.length)));
  }
  return cleared;
}

void CavernFile::writeCavern(CavernNumber number, const CavernRecord& cavern) { writeCaverns({{number, cavern}}); }

void CavernFile::writeCaverns(std::initializer_list<CavernWrite> writes) {
  // Every text is encoded, and every cavern's records are at hand, before
  // room is asked for; room for all before the first write.
  std::vector<std::string> before;
  before.reserve(writes.size());
  std::vector<std::string> records;
  records.reserve(writes.size());
  std::vector<ByteRange> ranges;
  ranges.reserve(writes.size());
  for (const CavernWrite& write : writes) {
    before.push_back(recordsOf(write.number));
    records.push_back(before.back());
    putCavern(records.back(), write.cavern);
    ranges.push_back(cavernRange(write.number, write.cavern));
  }
  for (const ByteRange& range : ranges) reserve(range);
  size_t index = 0;
  for (const CavernWrite& write : writes) {
    const auto length = static_cast<size_t>(ranges[index].length);
    writeInPageOrder(ranges[index].offset, std::string_view(before[index]).substr(0, length),
                     std::string_view(records[index]).substr(0, length));
    if (changing_) keep(write.number, records[index]);
    ++index;
  }
}
