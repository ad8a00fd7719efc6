// Fuzz target: the cavern file's readers over an arbitrary file image.
//
// The input is the whole data file, of any length and any bytes. Every
// cavern 1 to 50 is read with each reader; so is every number the image
// holds in a tunnel record, and the first four bytes taken as a number, so
// that fractions, NaN, the infinities and huge values are asked for too.
// Only a Failure may come out of a reader, with one of the messages a
// damaged file can give, and the readers agree with one another. Writing a
// cavern back as it was read leaves every byte the file held unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/cavern_file.h"
#include "support/memory_file_calls.h"

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

void checkMessage(const Failure& failure) {
  static const std::set<std::string> kDamagedFileMessages = {"Bad record length", "Bad record number",
                                                             "Overflow"};
  check(kDamagedFileMessages.count(failure.what()) == 1, "a damaged file gives a damaged file's message");
}

// Tunnels compared by their bits: a NaN read must come back as that NaN.
bool sameCavern(const CavernRecord& a, const CavernRecord& b) {
  return a.name == b.name && a.creator == b.creator && a.wall == b.wall &&
         std::memcmp(a.tunnels.data(), b.tunnels.data(), sizeof a.tunnels) == 0;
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

void readEveryWay(const std::string& image, CavernNumber number) {
  MemoryFileCalls calls(image);
  CavernFile file(calls, kDataFileName);
  file.open();

  auto cavern = attempt([&] { return file.readCavern(number); });
  auto name = attempt([&] { return file.readName(number); });
  auto tunnels = attempt([&] { return file.readTunnels(number); });
  check(calls.reads.size() <= 3, "one pread per reader call");
  for (const auto& read : calls.reads) {
    check(read.offset % kRecordLength == 0, "a read starts at a record");
  }
  if (name) {
    check(tunnels.has_value(), "a name that reads gives tunnels that read");
    check(tunnels->name == *name, "readTunnels and readName give the same name");
  }
  if (cavern) {
    check(name.has_value() && *name == cavern->name, "readCavern and readName give the same name");
    check(tunnels.has_value(), "a cavern that reads gives tunnels that read");
    check(std::memcmp(tunnels->tunnels.data(), cavern->tunnels.data(), sizeof cavern->tunnels) == 0,
          "readCavern and readTunnels give the same tunnel bytes");
    for (const std::string& text : {cavern->name, cavern->creator}) {
      check(text.size() <= static_cast<size_t>(kMaxTextLength), "a text read holds at most 126 bytes");
    }
    // Written back as read, a cavern changes none of the bytes the file held.
    size_t writesBefore = calls.writes.size();
    file.writeCavern(number, *cavern);
    check(calls.writes.size() - writesBefore == kRecordsPerCavern, "writeCavern makes 15 writes");
    check(calls.contents.compare(0, image.size(), image) == 0, "a cavern written back as read changes nothing");
    check(sameCavern(file.readCavern(number), *cavern), "a cavern written reads back the same");
  }
}

CavernNumber numberAt(const std::string& image, size_t offset) {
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
  std::string image(reinterpret_cast<const char*>(data), size);
  std::vector<CavernNumber> numbers;
  std::set<uint32_t> seen;  // each number once, NaNs told apart by their bits
  auto add = [&](CavernNumber number) {
    uint32_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    if (seen.insert(bits).second) numbers.push_back(number);
  };
  add(numberAt(image, 0));
  for (int n = 1; n <= kMaxCaverns; ++n) {
    add(static_cast<CavernNumber>(n));
    // The tunnels of cavern n as the file holds them.
    for (int slot = 0; slot < kTunnelSlots; ++slot) {
      size_t offset = static_cast<size_t>(n - 1) * kRecordsPerCavern * kRecordLength +
                      static_cast<size_t>(kFirstTunnelItem - 1 + slot) * kRecordLength;
      if (offset >= image.size()) break;
      add(numberAt(image, offset));
    }
  }
  for (CavernNumber number : numbers) {
    // A huge number would have the in-memory file grow to gigabytes on the
    // write back; the readers are what is tested for those.
    if (!(number < 1000)) {
      MemoryFileCalls calls(image);
      CavernFile file(calls, kDataFileName);
      file.open();
      attempt([&] { return file.readCavern(number); });
      attempt([&] { return file.readName(number); });
      attempt([&] { return file.readTunnels(number); });
      continue;
    }
    readEveryWay(image, number);
  }
  return 0;
}
