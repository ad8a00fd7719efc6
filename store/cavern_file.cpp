#include "store/cavern_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "store/file_errors.h"

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, so a group can share a world

// The stored forms of the items, byte order spelled out.
std::string encodeText(const std::string& text) {
  if (text.size() > static_cast<size_t>(kMaxTextLength)) throw Failure("Bad record length");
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

// `items` is the run read from the cavern's first record on.
const unsigned char* recordOf(const std::string& items, int item) {
  return reinterpret_cast<const unsigned char*>(items.data()) +
         static_cast<size_t>(item - 1) * kRecordLength;
}

std::string decodeText(const std::string& items, int item) {
  const unsigned char* record = recordOf(items, item);
  unsigned length = record[0] | (record[1] << 8);
  if (length > static_cast<unsigned>(kMaxTextLength)) throw Failure("Bad record length");
  return std::string(reinterpret_cast<const char*>(record) + kTextLengthBytes, length);
}

CavernNumber decodeNumber(const std::string& items, int item) {
  const unsigned char* record = recordOf(items, item);
  uint32_t bits = 0;
  for (int i = 0; i < kNumberItemLength; ++i) bits |= static_cast<uint32_t>(record[i]) << (8 * i);
  CavernNumber value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

[[noreturn]] void fail(int error, FileStep step) { throw Failure(messageForError(error, step)); }

}  // namespace

int64_t itemOffset(CavernNumber number, int item) {
  // The first record, 15 * N - 14, rounded to the nearest whole number (an
  // exact half to the even one) and held as a signed 32-bit value.
  float first = static_cast<float>(kRecordsPerCavern) * number - (kRecordsPerCavern - 1);
  float rounded = std::nearbyint(first);
  if (!(rounded >= static_cast<float>(std::numeric_limits<int32_t>::min()) &&
        rounded < 2147483648.0F)) {
    throw Failure("Overflow");  // NaN and the infinities land here too
  }
  auto record = static_cast<int32_t>(rounded);
  if (record < 1) throw Failure("Bad record number");
  return static_cast<int64_t>(kRecordLength) * (static_cast<int64_t>(record) + item - 2);
}

CavernFile::CavernFile(FileCalls& calls, std::string path) : calls_(calls), path_(std::move(path)) {}

CavernFile::~CavernFile() { close(); }

void CavernFile::open() {
  int fd = calls_.open(path_.c_str(), O_RDWR | O_CREAT, kNewFileMode);
  int firstError = -fd;
  auto refused = [](int error) { return error == EACCES || error == EPERM || error == EROFS; };
  if (fd < 0 && refused(firstError)) fd = calls_.open(path_.c_str(), O_WRONLY, 0);
  if (fd < 0 && refused(firstError)) fd = calls_.open(path_.c_str(), O_RDONLY, 0);
  // When nothing works, the first refusal says the most: a missing file in
  // a folder that may not be written is a matter of access, not of a path.
  if (fd < 0) fail(firstError, FileStep::kOpen);
  fd_ = fd;
  // Kept for the first write to a file opened without write access: on a
  // read-only file system it is "Permission denied", not an access error.
  writeRefusal_ = firstError > 0 ? firstError : 0;
}

void CavernFile::openReadOnly() {
  int fd = calls_.open(path_.c_str(), O_RDONLY, 0);
  if (fd < 0) fail(-fd, FileStep::kOpen);
  fd_ = fd;
}

void CavernFile::close() {
  if (fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
}

void CavernFile::lock(Lock kind) {
  // A refusal (no locks on this file system) is no failure: the run goes on
  // unlocked, as a lone visitor's always could.
  if (fd_ >= 0) calls_.lock(fd_, kind == Lock::kShared ? LOCK_SH : LOCK_EX);
}

void CavernFile::unlock() {
  if (fd_ >= 0) calls_.lock(fd_, LOCK_UN);
}

std::string CavernFile::readItems(CavernNumber number, int items, int lastItemLength) {
  // The items of one call lie together, so they are read in one go; what
  // lies beyond the end of the file reads as zero.
  int64_t offset = itemOffset(number, 1);
  std::string bytes(static_cast<size_t>(items) * kRecordLength, '\0');
  size_t wanted = static_cast<size_t>(items - 1) * kRecordLength + lastItemLength;
  ssize_t got = calls_.pread(fd_, bytes.data(), wanted, offset);
  if (got < 0) fail(static_cast<int>(-got), FileStep::kRead);
  return bytes;
}

void CavernFile::writeItem(int64_t offset, const std::string& bytes) {
  ssize_t put = calls_.pwrite(fd_, bytes.data(), bytes.size(), offset);
  if (put == -EBADF && writeRefusal_ != 0) fail(writeRefusal_, FileStep::kWrite);
  if (put < 0) fail(static_cast<int>(-put), FileStep::kWrite);
  if (static_cast<size_t>(put) < bytes.size()) throw Failure("Disk full");
}

CavernRecord CavernFile::readCavern(CavernNumber number) {
  std::string items = readItems(number, kRecordsPerCavern, kRecordLength);
  CavernRecord cavern;
  cavern.name = decodeText(items, kNameItem);
  for (int i = 0; i < kTunnelSlots; ++i) cavern.tunnels[i] = decodeNumber(items, kFirstTunnelItem + i);
  cavern.creator = decodeText(items, kCreatorItem);
  for (int i = 0; i < kWallLines; ++i) cavern.wall[i] = decodeText(items, kFirstWallItem + i);
  return cavern;
}

std::string CavernFile::readName(CavernNumber number) {
  return decodeText(readItems(number, kNameItem, kRecordLength), kNameItem);
}

CavernTunnels CavernFile::readTunnels(CavernNumber number) {
  int items = kFirstTunnelItem + kTunnelSlots - 1;
  std::string bytes = readItems(number, items, kNumberItemLength);
  CavernTunnels result;
  result.name = decodeText(bytes, kNameItem);
  for (int i = 0; i < kTunnelSlots; ++i) result.tunnels[i] = decodeNumber(bytes, kFirstTunnelItem + i);
  return result;
}

std::string CavernFile::readText(CavernNumber number, int item) {
  // Read as the run of items up to this one, so that the record sits where
  // decodeText looks for it.
  return decodeText(readItems(number, item, kRecordLength), item);
}

CavernNumber CavernFile::readNumber(CavernNumber number, int item) {
  return decodeNumber(readItems(number, item, kNumberItemLength), item);
}

void CavernFile::writeWall(CavernNumber number, const std::array<std::string, kWallLines>& wall) {
  for (int i = 0; i < kWallLines; ++i) {
    writeItem(itemOffset(number, kFirstWallItem + i), encodeText(wall[i]));
  }
}

void CavernFile::writeCavern(CavernNumber number, const CavernRecord& cavern) {
  auto offsetOf = [&](int item) { return itemOffset(number, item); };
  writeItem(offsetOf(kNameItem), encodeText(cavern.name));
  for (int i = 0; i < kTunnelSlots; ++i) {
    writeItem(offsetOf(kFirstTunnelItem + i), encodeNumber(cavern.tunnels[i]));
  }
  writeItem(offsetOf(kCreatorItem), encodeText(cavern.creator));
  for (int i = 0; i < kWallLines; ++i) writeItem(offsetOf(kFirstWallItem + i), encodeText(cavern.wall[i]));
}
