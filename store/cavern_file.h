// CavernFile: the world's only persistent state, the data file "UMOOTX".
//
// The file is a bare run of 128-byte records, no header. Cavern N holds the
// 15 records from 15 * N - 14 on; each record holds one item at its start:
//   record 1       name        text: length (16 bits, low byte first), bytes
//   records 2-7    tunnels     IEEE 754 single precision, low byte first
//   record 8       creator     text
//   records 9-15   wall lines  text, line 1 the oldest
// A write stores the item's bytes only, so the rest of a record keeps what
// it held; bytes beyond the end of the file read as zero.
//
// Every failure is thrown as a Failure carrying the visitor's message.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/file_calls.h"
#include "world.h"

constexpr int kRecordLength = 128;
constexpr int kRecordsPerCavern = 15;
constexpr int kMaxTextLength = kRecordLength - 2;
constexpr int kNameItem = 1;
constexpr int kFirstTunnelItem = 2;
constexpr int kCreatorItem = 8;
constexpr int kFirstWallItem = 9;
constexpr int kNumberItemLength = 4;
constexpr int kTextLengthBytes = 2;

static_assert(kFirstTunnelItem + kTunnelSlots == kCreatorItem);
static_assert(kFirstWallItem + kWallLines - 1 == kRecordsPerCavern);

constexpr const char* kDataFileName = "UMOOTX";

struct CavernTunnels {
  std::string name;
  std::array<CavernNumber, kTunnelSlots> tunnels{};
};

class CavernFile {
 public:
  CavernFile(FileCalls& calls, std::string path);
  ~CavernFile();
  CavernFile(const CavernFile&) = delete;
  CavernFile& operator=(const CavernFile&) = delete;

  // Opens for reading and writing, creating the file empty when missing;
  // falls back to write only, then read only, when that is refused.
  void open();
  // Opens an existing file for reading only, creating nothing: for tools
  // that look at a world without changing it.
  void openReadOnly();
  void close();

  CavernRecord readCavern(CavernNumber number);
  void writeCavern(CavernNumber number, const CavernRecord& cavern);
  std::string readName(CavernNumber number);
  CavernTunnels readTunnels(CavernNumber number);
  // One item (1 to 15) of a cavern, so that a damaged item can be told from
  // the sound ones around it.
  std::string readText(CavernNumber number, int item);
  CavernNumber readNumber(CavernNumber number, int item);
  // The seven wall items only; the cavern's other items are left alone.
  void writeWall(CavernNumber number, const std::array<std::string, kWallLines>& wall);

  // Advisory locks shared by every run on the same file, so that visitors
  // at the same time never see half of a command's writes nor write back a
  // copy read before another visitor's change. They belong to the open
  // file, so they go when the run ends however it ends. A file system that
  // refuses locks leaves the run unlocked, as it always was.
  enum class Lock { kShared, kExclusive };
  void lock(Lock kind);
  void unlock();

 private:
  std::string readItems(CavernNumber number, int items, int lastItemLength);
  void writeItem(int64_t offset, const std::string& bytes);

  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  int writeRefusal_ = 0;  // why open() could not have reading and writing
};

// Holds a lock on the file for as long as it lives. Never held while the
// program waits for an answer, so an idle visitor blocks nobody.
class LockedSection {
 public:
  LockedSection(CavernFile& file, CavernFile::Lock kind) : file_(file) { file_.lock(kind); }
  ~LockedSection() { file_.unlock(); }
  LockedSection(const LockedSection&) = delete;
  LockedSection& operator=(const LockedSection&) = delete;

 private:
  CavernFile& file_;
};

// The byte offset of item `item` (1 to 15) of cavern `number`; throws
// "Bad record number" or "Overflow" for a number no record can hold.
int64_t itemOffset(CavernNumber number, int item);
