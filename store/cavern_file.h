// CavernFile: the world's only persistent state, the data file "UMOOTX".
//
// The file is a bare run of 128-byte records, no header. Cavern N holds the
// 15 records from 15 * N - 14 on; each record holds one item at its start:
//   record 1       name        text: length (16 bits, low byte first), bytes
//   records 2-7    tunnels     IEEE 754 single precision, low byte first
//   record 8       creator     text
//   records 9-15   wall lines  text, line 1 the oldest
// A write stores the item's bytes only, so the rest of a record keeps what
// it held; bytes beyond the end of the file read as zero. Only caverns 1 to
// 50 exist: nothing past byte 96,000 is ever read or written.
//
// A cavern goes to the file in one pwrite, from the start of its first item
// to the end of its last, the rest of each record between them as it was
// read (zeros where the file did not reach): the bytes and the length are
// those that item after item would give, and a run killed between two
// writes leaves no cavern half written. Before a change writes anything,
// room is made for every range it writes, so that a full disk writes
// nothing.
//
// A power cut may leave any of the 4 KiB pages written since the last
// flush as they were, each page whole or not at all, so a cavern whose
// changed items lie on both sides of a page boundary (22 of the 50 do: the
// boundaries fall at record starts) is written in two parts with a flush
// between, in the order that loses nothing: where a cavern comes into
// being, the part that holds tunnel 1 last, and where it goes, that part
// first, so that a torn cavern is a vacant slot holding stray items; where
// items move across the boundary (a wall that scrolls, a line erased, a
// tunnel cut move up), the part they move to first, so that a torn cavern
// shows an item twice rather than losing one. A cavern where nothing moves
// across its boundary, and one whose changes lie on one page, takes one
// pwrite.
//
// Every failure is thrown as a Failure carrying the visitor's message.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_calls.h"
#include "store/file_errors.h"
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
constexpr int64_t kCavernLength = int64_t{kRecordLength} * kRecordsPerCavern;
constexpr int64_t kWorldLength = kCavernLength * kMaxCaverns;
// What a disk is taken to write whole or not at all: the page size of the
// file systems the world lives on.
constexpr int64_t kPageLength = 4096;

static_assert(kFirstTunnelItem + kTunnelSlots == kCreatorItem);
static_assert(kFirstWallItem + kWallLines - 1 == kRecordsPerCavern);
static_assert(kWorldLength == 96000);
static_assert(kPageLength % kRecordLength == 0, "a page boundary always falls at the start of a record");
static_assert(kCavernLength < kPageLength, "a cavern crosses one page boundary at most");

constexpr const char* kDataFileName = "UMOOTX";

// The bytes whose locks order the runs on one world, far past any data
// (locks are advisory: the bytes themselves are never read or written).
// Reads hold the world shared, a change holds it alone. A change holds the
// gate while it waits for the world, so that reads that come after it wait
// behind it instead of keeping it out, and only the change whose turn it
// is may take the gate. Before that, each run waits in its lane behind the
// changes ahead of it there. The kernel wakes a lock's whole queue each time
// the lock changes hands, so one queue for every waiting run would make each
// hand-over cost in proportion to the crowd; lanes split the queue. A
// change lets go of the turn and its lane once it has closed the gate, so
// that their waiters wake while it still waits for the world, not while it
// holds it. Where nobody waits, nobody queues: a change that finds the
// world, the gate and the turn free takes the three in one try, and a read
// looks at its lane and the gate only while the gate is closed.
constexpr int64_t kWorldLockByte = int64_t{1} << 62;
constexpr int64_t kGateLockByte = kWorldLockByte + 1;
constexpr int64_t kTurnLockByte = kWorldLockByte + 2;
constexpr int64_t kFirstLaneLockByte = kWorldLockByte + 16;
constexpr int kLaneCount = 8;  // a run's lane: its process id modulo this
static_assert(kGateLockByte == kWorldLockByte + 1 && kTurnLockByte == kGateLockByte + 1,
              "the world, the gate and the turn lie together, to be taken in one call");

// A run of the file's bytes.
struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

struct CavernTunnels {
  std::string name;
  std::array<CavernNumber, kTunnelSlots> tunnels{};
};

// What clearing the unused bytes of records did: how many bytes that held
// something other than zero hold zero now, and the records left as they
// were because their text's stored length is above what a record holds.
struct ClearedBytes {
  int64_t bytes = 0;
  struct Item {
    int cavern;
    int item;  // 1 to 15
  };
  std::vector<Item> damaged;
};

// What taking a text away did: the text (none when its stored length was
// above what a record holds), and the bytes cleared as ClearedBytes counts
// them.
struct ErasedText {
  std::optional<std::string> text;
  int64_t clearedBytes = 0;
};

class CavernFile {
 public:
  CavernFile(FileCalls& calls, std::string path);
  ~CavernFile();
  CavernFile(const CavernFile&) = delete;
  CavernFile& operator=(const CavernFile&) = delete;

  // Opens for reading and writing, creating the file empty when missing;
  // falls back to write only, then read only, when that is refused. Only a
  // regular file is taken: a symbolic link, a FIFO, a device or a folder
  // under the data file's name is refused before anything is read. A file
  // made here has its folder flushed, so that the new name survives a
  // power cut; a folder that cannot be flushed is given back, for the log,
  // and the run goes on.
  std::optional<Failure> open();
  // Opens an existing file for reading only, creating nothing: for tools
  // that look at a world without changing it.
  void openReadOnly();
  // Closes the file; what was written and not yet flushed is flushed first,
  // as far as it can be.
  void close();

  CavernRecord readCavern(CavernNumber number);
  void writeCavern(CavernNumber number, const CavernRecord& cavern);
  // The caverns of one change, written in the order given, one pwrite each,
  // once room has been made for all of them.
  struct CavernWrite {
    CavernNumber number;
    const CavernRecord& cavern;
  };
  void writeCaverns(std::initializer_list<CavernWrite> writes);
  std::string readName(CavernNumber number);
  CavernTunnels readTunnels(CavernNumber number);
  // One item (1 to 15) of a cavern, so that a damaged item can be told from
  // the sound ones around it.
  std::string readText(CavernNumber number, int item);
  CavernNumber readNumber(CavernNumber number, int item);
  // The six tunnel items only, in one pwrite, after room has been made.
  void writeTunnels(CavernNumber number, const std::array<CavernNumber, kTunnelSlots>& tunnels);

  // Makes room on the disk for a write of `length` bytes at `offset`,
  // leaving the file's bytes and length as they are; a change that writes
  // more than one range asks for all of them before its first write.
  // Throws "Disk full" when the disk, the quota or the run's limit on file
  // sizes has no room for them; a file system that cannot make room ahead
  // is written to as it is.
  void reserve(int64_t offset, int64_t length);
  void reserve(ByteRange range) { reserve(range.offset, range.length); }

  // For the operator's tool: the data file as it stands now (its length,
  // and which file it is); the world's bytes, the first 96,000 of the file
  // at most, in one read; and the whole file replaced by such bytes, cut to
  // their length, so that runs that have it open see them at once.
  FileIdentity identity();
  std::string readWorldImage();
  void replaceWorldImage(const std::string& image);

  // For the operator's tool, which removes a text for good, where every
  // other write leaves the rest of a record as it was. Wall line `line`
  // taken away: the lines below move up one and line 7 becomes empty, lines
  // `line` to 7 written as whole records in one write, a text followed by
  // zeros to the end of its record, a damaged one (a stored length above
  // 126) moved as the file holds it, since where its text ends is unknown.
  ErasedText eraseWallLine(CavernNumber number, int line);
  // A name or creator (item 1 or 8), damaged or not, made empty, its record
  // zeros behind the empty text. Neither this nor eraseWallLine lengthens
  // the file: what lies past its end reads as empty already.
  ErasedText clearText(CavernNumber number, int item);
  // All 15 records of a cavern made zeros, as far as the file reaches; its
  // length stays.
  void zeroCavern(CavernNumber number);
  // Zeros behind the item of every record of the world (the first 96,000
  // bytes of the file at most); the items and the file's length stay.
  ClearedBytes clearUnusedBytes();

  // The locks that runs on the same world share, so that visitors at the
  // same time never see half of a command's writes nor write back a copy
  // read before another visitor's change. See ReadSection and
  // ChangeSection, which are the way to take them.
  void lockShared();
  void lockExclusive();
  void unlock();
  // The end of a change: the lock let go, the name checked again, then
  // fdatasync when something was written since the last one.
  void finishChange();

 private:
  // The records of `count` items from `firstItem` on, in readBuffer_.
  const std::string& readItems(CavernNumber number, int firstItem, int count, int lastItemLength);
  // The whole cavern read into readBuffer_; within a change, kept for its
  // writes.
  const std::string& readWhole(CavernNumber number);
  // The cavern's 15 records as this change read them, or read now.
  const std::string& recordsOf(CavernNumber number);
  void keep(CavernNumber number, const std::string& records);
  void forgetKept();
  void writeItem(int64_t offset, std::string_view bytes);
  // `after` in place of `before` (the same records as read), from `offset`
  // within one cavern: in one pwrite, or in two in page order (see above).
  void writeInPageOrder(int64_t offset, std::string_view before, std::string_view after);
  void flushFirstPart();
  // One write of the operator's tool, room made first; the file's length
  // stays where only zeros would lie past its end.
  void writeRange(int64_t offset, std::string_view before, std::string_view after);
  void syncWrites();
  void holdStops();
  void releaseStops();
  // The locks themselves, lockShared and lockExclusive less the stop signals.
  void takeShared();
  void takeExclusive();
  int openRegular(int flags, mode_t mode);
  void waitBehind(int64_t byte);
  // The slow way to the world, through the lane, the turn and the gate;
  // what a lock call gave (0 once the world is held).
  int queueForTheWorld();
  void checkStillTheWorld();
  // `result` is a call's -errno, as FileCalls gives it.
  [[noreturn]] void fail(int result, FileStep step, const std::string& what);

  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  int writeRefusal_ = 0;  // why open() could not have reading and writing (-errno)
  bool unsynced_ = false;  // written to since the last fdatasync
  enum class Held { kNothing, kShared, kExclusive } held_ = Held::kNothing;
  const int64_t laneByte_;  // by process id, so that runs spread over the lanes
  std::string readBuffer_;  // the records of the last read, reused
  // The whole caverns last read within the change now held (a change
  // writes two at most), so that the records written keep what they held
  // behind their items; forgotten when the change ends.
  struct KeptCavern {
    CavernNumber number = 0;
    std::string records;
  };
  bool changing_ = false;  // within a change section
  bool stopsHeld_ = false;
  std::array<KeptCavern, 2> kept_;
  size_t nextKept_ = 0;
};

// A read of the world that no change of another run comes between. Never
// held while the program waits for an answer, so an idle visitor blocks
// nobody.
class ReadSection {
 public:
  explicit ReadSection(CavernFile& file) : file_(file) { file_.lockShared(); }
  ~ReadSection() { file_.unlock(); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  CavernFile& file_;
};

// A change of the world: reads and writes that no other run's reads or
// writes come between. Taking it makes sure that the data file's name still
// leads to the file this run has open ("Path not found" when the world was
// removed or replaced), then waits for the lock. finish() lets go of the
// lock, makes sure of the name again, so that a change made to a file
// replaced meanwhile is never reported as stored, and then waits until
// what was written is on the disk, so that a visitor told that a change is
// stored can rely on it; others wait for neither meanwhile.
class ChangeSection {
 public:
  explicit ChangeSection(CavernFile& file) : file_(file) { file_.lockExclusive(); }
  ~ChangeSection() {
    if (!finished_) file_.unlock();
  }
  ChangeSection(const ChangeSection&) = delete;
  ChangeSection& operator=(const ChangeSection&) = delete;

  void finish() {
    finished_ = true;
    file_.finishChange();
  }

 private:
  CavernFile& file_;
  bool finished_ = false;
};

// The byte offset of item `item` (1 to 15) of cavern `number`; throws
// "Bad record number" or "Overflow" for a number that names no cavern.
int64_t itemOffset(CavernNumber number, int item);
// The first item (2 to 15) of cavern `number` that lies past a page
// boundary of the file, or none for a cavern within one page.
std::optional<int> itemPastPageBoundary(CavernNumber number);
// The bytes that writeCavern and writeTunnels write.
ByteRange cavernRange(CavernNumber number, const CavernRecord& cavern);
ByteRange tunnelsRange(CavernNumber number);
