// Fuzz target: the cavern file's readers over an arbitrary file image.
//
// The input is the whole data file, of any length and any bytes. Every
// cavern 1 to 50 is read with each reader and written back as it was read;
// so is one of the numbers the image holds in its tunnel records that name
// no cavern (or the first four bytes taken as a number), so that fractions,
// NaN, the infinities and huge values are asked for too. What must hold:
// - only a Failure comes out of a reader, with one of the messages a damaged
//   file can give, and the readers agree with one another;
// - a number that names no cavern of the world (not whole, below 1, above
//   50) is refused before any call on the file;
// - one pread per reader call, each from the start of a record, and nothing
//   read or written past byte 96,000;
// - a cavern written back as it was read, in one pwrite, changes no byte
//   the file held.
//
// The image is worked on in place, through a FileCalls of this target's own
// that keeps nothing but counts, so that an input costs one copy of the
// image and no more; the caverns beyond its end all read alike, and only
// the first of them is tried.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/cavern_file.h"

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// The data file in memory: reads and writes go straight to the image.
class ImageCalls : public FileCalls {
 public:
  explicit ImageCalls(std::string& image) : image_(image) {}

  int open(const char*, int, mode_t) override { return kFd; }
  int identify(int, FileIdentity& identity) override {
    identity = {1, 1, S_IFREG | 0644, static_cast<off_t>(image_.size())};
    return 0;
  }
  int identifyName(const char*, FileIdentity& identity) override { return identify(0, identity); }
  int makeBlocking(int) override { return 0; }
  int truncate(int, off_t) override { return 0; }
  int reserve(int, off_t offset, off_t length) override {
    check(offset + length <= kWorldLength, "no room is asked for past byte 96,000");
    return 0;
  }
  int sync(int) override { return 0; }
  int syncFolder(const char*) override { return 0; }
  int close(int) override { return 0; }
  int lockRange(int, off_t, off_t, RangeLock, bool) override { return 0; }
  int byteIsLocked(int, off_t, RangeLock) override { return 0; }
  void holdStops(bool) override {}

  ssize_t pread(int, void* buffer, size_t size, off_t offset) override {
    ++calls;
    check(offset % kRecordLength == 0, "a read starts at a record");
    check(offset + static_cast<off_t>(size) <= kWorldLength, "nothing is read past byte 96,000");
    if (static_cast<size_t>(offset) >= image_.size()) return 0;
    size_t count = std::min(size, image_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, image_.data() + offset, count);
    return static_cast<ssize_t>(count);
  }

  ssize_t pwrite(int, const void* buffer, size_t size, off_t offset) override {
    ++calls;
    ++writes;
    check(offset % kRecordLength == 0, "a write starts at a record");
    check(offset + static_cast<off_t>(size) <= kWorldLength, "nothing is written past byte 96,000");
    size_t end = static_cast<size_t>(offset) + size;
    if (image_.size() < end) image_.resize(end, '\0');
    std::memcpy(image_.data() + offset, buffer, size);
    return static_cast<ssize_t>(size);
  }

  int calls = 0;
  int writes = 0;

 private:
  static constexpr int kFd = 3;
  std::string& image_;
};

void checkMessage(const Failure& failure) {
  std::string_view message = failure.what();
  check(message == "Bad record length" || message == "Bad record number" || message == "Overflow",
        "a damaged file gives a damaged file's message");
}

template <typename Read>
auto attempt(Read read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const Failure& failure) {
    checkMessage(failure);
    return std::nullopt;
  }
}

bool namesACavern(CavernNumber number) {
  return number >= 1 && number <= static_cast<float>(kMaxCaverns) && number == static_cast<float>(static_cast<int>(number));
}

// Tunnels compared by their bits: a NaN read must come back as that NaN.
bool sameCavern(const CavernRecord& a, const CavernRecord& b) {
  return a.name == b.name && a.creator == b.creator && a.wall == b.wall &&
         std::memcmp(a.tunnels.data(), b.tunnels.data(), sizeof a.tunnels) == 0;
}

void readEveryWay(CavernFile& file, ImageCalls& calls, std::string_view original, const std::string& image,
                  CavernNumber number) {
  int before = calls.calls;
  auto cavern = attempt([&] { return file.readCavern(number); });
  auto name = attempt([&] { return file.readName(number); });
  auto tunnels = attempt([&] { return file.readTunnels(number); });
  if (!namesACavern(number)) {
    check(!cavern && !name && !tunnels, "a number that names no cavern is refused");
    check(calls.calls == before, "and refused before any call on the file");
    return;
  }
  check(calls.calls - before == 3, "one pread per reader call");
  if (name) {
    check(tunnels.has_value(), "a name that reads gives tunnels that read");
    check(tunnels->name == *name, "readTunnels and readName give the same name");
  }
  if (!cavern) return;
  check(name.has_value() && *name == cavern->name, "readCavern and readName give the same name");
  check(tunnels.has_value(), "a cavern that reads gives tunnels that read");
  check(std::memcmp(tunnels->tunnels.data(), cavern->tunnels.data(), sizeof cavern->tunnels) == 0,
        "readCavern and readTunnels give the same tunnel bytes");
  for (const std::string& text : {cavern->name, cavern->creator}) {
    check(text.size() <= static_cast<size_t>(kMaxTextLength), "a text read holds at most 126 bytes");
  }
  // Written back as read, a cavern changes none of the bytes the file held.
  int writesBefore = calls.writes;
  file.writeCavern(number, *cavern);
  check(calls.writes - writesBefore == 1, "writeCavern makes one write");
  auto first = static_cast<size_t>(itemOffset(number, kNameItem));
  size_t end = std::min(first + static_cast<size_t>(kRecordsPerCavern) * kRecordLength, original.size());
  if (first < end) {
    check(std::memcmp(image.data() + first, original.data() + first, end - first) == 0,
          "a cavern written back as read changes nothing");
  }
  check(sameCavern(file.readCavern(number), *cavern), "a cavern written reads back the same");
}

CavernNumber numberAt(std::string_view image, size_t offset) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned char byte = offset + i < image.size() ? static_cast<unsigned char>(image[offset + i]) : 0;
    bits |= static_cast<uint32_t>(byte) << (8 * i);
  }
  CavernNumber value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view original(reinterpret_cast<const char*>(data), size);
  std::string image(original);
  ImageCalls calls(image);
  CavernFile file(calls, kDataFileName);
  file.open();

  // Every cavern that lies wholly beyond the end of the image reads the same
  // way (as zeros), so the first of them stands for all.
  const auto cavernBytes = static_cast<size_t>(kRecordsPerCavern) * kRecordLength;
  const int lastCavern = static_cast<int>(std::min<size_t>(kMaxCaverns, size / cavernBytes + 1));
  std::vector<CavernNumber> strange;  // tunnels that name no cavern
  for (int n = 1; n <= lastCavern; ++n) {
    readEveryWay(file, calls, original, image, static_cast<CavernNumber>(n));
    for (int slot = 0; slot < kTunnelSlots; ++slot) {
      size_t offset = static_cast<size_t>(n - 1) * kRecordsPerCavern * kRecordLength +
                      static_cast<size_t>(kFirstTunnelItem - 1 + slot) * kRecordLength;
      if (offset >= original.size()) break;
      if (CavernNumber number = numberAt(original, offset); !namesACavern(number)) strange.push_back(number);
    }
  }
  // Numbers that name no cavern all take the same path, and a refusal costs
  // an exception each: one of them per input is tried, a different one as
  // the input changes; the first four bytes when no tunnel holds one.
  if (strange.empty()) strange.push_back(numberAt(original, 0));
  readEveryWay(file, calls, original, image, strange[size % strange.size()]);
  return 0;
}
