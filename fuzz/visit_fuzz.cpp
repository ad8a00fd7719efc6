// Fuzz target: a whole visit over an arbitrary data file and arbitrary
// answers, in memory, through the seams the tests use.
//
// Input: three bytes, low byte first, give the length of the file image
// (cut to what there is); the image follows, and every byte after it is the
// answers, piped in as if typed.
//
// What must hold for any input:
// - the run ends, by OUT, by a failure, by the end of the answers or by the
//   break key (Ctrl-C among the answers), after a bounded number of reads of
//   the answers and of the file;
// - every write to the file is one whole cavern, from the start of its first
//   record to the end of its last item: a text (2 + L bytes, L <= 126) at
//   the start of the name, creator and wall records, a number (4 bytes) at
//   the start of the six tunnel records, and the rest of each record as the
//   file held it (zeros past its end); or such a cavern in two writes, split
//   at the page boundary it crosses, one after the other in either order
//   with a flush between them;
// - BUILD and DIG each succeed at most once;
// - the file is closed and the terminal left as it was found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "store/cavern_file.h"
#include "support/fake_system_log.h"
#include "support/fake_terminal.h"
#include "support/memory_file_calls.h"
#include "visit/visit_flow.h"

namespace {

constexpr size_t kInputBlock = 4096;
// The most file reads one answer can set off: DIG's search of all 50 slots
// and its two whole-cavern reads.
constexpr size_t kFileReadsPerAnswer = kMaxCaverns + 2;

// The transcript of the visit being checked, shown with a finding.
const std::string* gTranscript = nullptr;

void check(bool holds, const char* what) {
  if (!holds) {
    if (gTranscript != nullptr) {
      size_t from = gTranscript->size() > 2000 ? gTranscript->size() - 2000 : 0;
      std::fprintf(stderr, "transcript (end):\n%s\n", gTranscript->substr(from).c_str());
    }
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

struct Written {
  off_t offset;
  std::string bytes;
  std::string before;  // what the file held there, zeros past its end
  size_t event;        // its place among the file's calls
};

bool isTextRecord(int item) { return item == kNameItem || item >= kCreatorItem; }

bool atPageBoundary(off_t offset) { return offset % kPageLength == 0 && offset % kCavernLength != 0; }

// The writes with each cavern's two parts joined into one, in file order.
std::vector<Written> joinParts(const std::vector<Written>& writes, const std::vector<MemoryFileCalls::Event>& events) {
  std::vector<Written> whole;
  for (size_t i = 0; i < writes.size(); ++i) {
    const Written& w = writes[i];
    const off_t end = w.offset + static_cast<off_t>(w.bytes.size());
    const bool part = atPageBoundary(w.offset) || (end % kPageLength == 0 && end / kCavernLength == w.offset / kCavernLength &&
                                                    end % kCavernLength != 0);
    if (!part) {
      whole.push_back(w);
      continue;
    }
    check(i + 1 < writes.size(), "a cavern's first part is followed by its second");
    const Written& other = writes[i + 1];
    const Written& lower = atPageBoundary(w.offset) ? other : w;
    const Written& upper = atPageBoundary(w.offset) ? w : other;
    check(atPageBoundary(upper.offset) && lower.offset + static_cast<off_t>(lower.bytes.size()) == upper.offset &&
              lower.offset % kCavernLength == 0,
          "the two parts of a cavern meet at its page boundary");
    check(std::find(events.begin() + static_cast<std::ptrdiff_t>(w.event),
                    events.begin() + static_cast<std::ptrdiff_t>(other.event), MemoryFileCalls::Event::kSync) !=
              events.begin() + static_cast<std::ptrdiff_t>(other.event),
          "a flush comes between the two parts of a cavern");
    whole.push_back({lower.offset, lower.bytes + upper.bytes, lower.before + upper.before, lower.event});
    ++i;
  }
  return whole;
}

void checkWrites(const std::vector<Written>& writes) {
  for (const Written& w : writes) {
    check(w.offset % kCavernLength == 0, "a write starts at a cavern's first record");
    check(w.offset + static_cast<off_t>(w.bytes.size()) <= kWorldLength, "nothing is written past byte 96,000");
    const size_t lastRecord = static_cast<size_t>(kRecordsPerCavern - 1) * kRecordLength;
    check(w.bytes.size() > lastRecord + 1 && w.bytes.size() <= static_cast<size_t>(kCavernLength),
          "a write is one whole cavern, up to its last record");
    for (int item = 1; item <= kRecordsPerCavern; ++item) {
      const size_t at = static_cast<size_t>(item - 1) * kRecordLength;
      size_t used = kNumberItemLength;
      if (isTextRecord(item)) {
        size_t length = static_cast<unsigned char>(w.bytes[at]) | (static_cast<unsigned char>(w.bytes[at + 1]) << 8);
        check(length <= static_cast<size_t>(kMaxTextLength), "a text written holds at most 126 bytes");
        used = kTextLengthBytes + length;
      }
      const size_t recordEnd = std::min(at + kRecordLength, w.bytes.size());
      check(at + used <= recordEnd, "every item of the cavern is in the write");
      if (item == kRecordsPerCavern) check(at + used == w.bytes.size(), "the write ends with the last item");
      check(w.bytes.compare(at + used, recordEnd - at - used, w.before, at + used, recordEnd - at - used) == 0,
            "the rest of each record keeps what it held");
    }
  }
}

size_t countLines(const std::string& output, std::string_view line) {
  std::string whole = "\r\n" + std::string(line) + "\r\n";
  size_t count = 0;
  for (size_t at = output.find(whole); at != std::string::npos; at = output.find(whole, at + 1)) ++count;
  return count;
}

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool endedProperly(const std::string& output) {
  // Ctrl-C among the answers is the break key.
  if (endsWith(output, "*Break*")) return true;
  if (endsWith(output, "\r\nBRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!\r\n\r\n")) return true;
  for (std::string_view message : {"Input past end of file", "Disk full", "Bad record length",
                                   "Bad record number", "Overflow"}) {
    if (endsWith(output, "\r\n" + std::string(message) + "\r\n")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t imageLength = 0;
  for (size_t i = 0; i < 3 && i < input.size(); ++i) {
    imageLength |= static_cast<size_t>(static_cast<unsigned char>(input[i])) << (8 * i);
  }
  input.remove_prefix(std::min<size_t>(3, input.size()));
  imageLength = std::min(imageLength, input.size());
  std::string image(input.substr(0, imageLength));
  std::string answers(input.substr(imageLength));

  FakeTerminal terminal(false, false);
  if (!answers.empty()) terminal.type(answers);
  MemoryFileCalls calls(image);
  std::vector<Written> writes;
  std::string held = image;  // the file as it was before the latest write
  calls.afterWrite = [&](int count) {
    const auto& last = calls.writes[static_cast<size_t>(count) - 1];
    const auto offset = static_cast<size_t>(last.offset);
    std::string before = offset < held.size() ? held.substr(offset, last.size) : std::string();
    before.resize(last.size, '\0');
    writes.push_back({last.offset, calls.contents.substr(offset, last.size), std::move(before), calls.events.size()});
    held = calls.contents;
  };
  {
    Console console(terminal);
    CavernFile file(calls, kDataFileName);
    FakeSystemLog systemLog;
    OperatorLog log(systemLog, "visitor on this machine", "/", kDataFileName);
    runVisit(console, file, log);
  }

  gTranscript = &terminal.output;
  size_t answerLines = 1;
  for (char c : answers) answerLines += (c == '\r' || c == '\n');
  check(static_cast<size_t>(terminal.reads) <= answers.size() / kInputBlock + 3,
        "the answers are read in blocks, and the run ends when they do");
  check(calls.reads.size() <= (answerLines + 1) * kFileReadsPerAnswer, "the file reads are bounded");
  for (const auto& read : calls.reads) {
    check(read.offset + static_cast<off_t>(read.size) <= kWorldLength, "nothing is read past byte 96,000");
  }
  check(calls.closes == 1, "the file is closed once");
  check(!terminal.rawMode, "the terminal is left as it was");
  check(endedProperly(terminal.output), "the run ends by OUT, a failure or the end of the answers");
  checkWrites(joinParts(writes, calls.events));

  // A wall line or a name may say the same words; only when neither the
  // file nor the answers hold them are all such lines the program's own.
  auto holds = [&](std::string_view words) {
    return image.find(words) != std::string::npos || answers.find(words) != std::string::npos;
  };
  if (!holds("ANOTHER SUCCESSFUL ADDITION")) {
    check(countLines(terminal.output, "  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'") <= 1,
          "BUILD succeeds at most once per visit");
  }
  if (!holds("ALL CLEAR")) {
    check(countLines(terminal.output, "         ALL CLEAR") <= 1, "DIG succeeds at most once per visit");
  }
  gTranscript = nullptr;
  return 0;
}
