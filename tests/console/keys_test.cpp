// The key decoder: the bytes a terminal (or a file of answers) sends, in the
// chunks they arrive in and with the waits between them, become editor keys.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Marks a place in a script where no byte came within the wait the decoder
// asked for.
const std::string kNoMore = "<no more>";

std::string describe(const Key& key) {
  switch (key.code) {
    case KeyCode::kChar:
      return std::string(1, static_cast<char>(key.ch));
    case KeyCode::kEnter:
      return "<Enter>";
    case KeyCode::kBackspace:
      return "<BS>";
    case KeyCode::kEscape:
      return "<Esc>";
    case KeyCode::kLeft:
      return "<Left>";
    case KeyCode::kRight:
      return "<Right>";
    case KeyCode::kHome:
      return "<Home>";
    case KeyCode::kEnd:
      return "<End>";
    case KeyCode::kInsert:
      return "<Ins>";
    case KeyCode::kDelete:
      return "<Del>";
    case KeyCode::kBreak:
      return "<Break>";
    case KeyCode::kSuspend:
      return "<Suspend>";
    case KeyCode::kUnhandled:
      return "<?>";
  }
  return "<bad key>";
}

// Runs a script of byte chunks and waits. Each byte is fed on its own, as a
// slow link would deliver it; a wait only counts when the decoder is waiting.
std::string decode(const std::vector<std::string>& script) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const std::string& step : script) {
    if (step == kNoMore) {
      if (decoder.waitingMs() >= 0) decoder.timeOut(keys);
      continue;
    }
    for (char c : step) decoder.feed(static_cast<unsigned char>(c), keys);
  }
  std::string out;
  for (const Key& key : keys) out += describe(key);
  return out;
}

struct SequenceCase {
  std::string bytes;
  const char* keys;
};

const SequenceCase kSequences[] = {
    {"a", "a"},
    {"\xE9", "\xE9"},
    {"\r", "<Enter>"},
    {"\n", "<Enter>"},
    {std::string("\r\n"), "<Enter>"},
    {std::string("\r\0", 2), "<Enter>"},
    {"\x7F", "<BS>"},
    {"\x08", "<BS>"},
    {"\x03", "<Break>"},
    {"\x1a", "<Suspend>"},
    {"\x01", "<?>"},
    {"\t", "<?>"},
    {"\x1b[D", "<Left>"},
    {"\x1bOD", "<Left>"},
    {"\x1b[C", "<Right>"},
    {"\x1bOC", "<Right>"},
    {"\x1b[H", "<Home>"},
    {"\x1bOH", "<Home>"},
    {"\x1b[1~", "<Home>"},
    {"\x1b[7~", "<Home>"},
    {"\x1b[F", "<End>"},
    {"\x1bOF", "<End>"},
    {"\x1b[4~", "<End>"},
    {"\x1b[8~", "<End>"},
    {"\x1b[2~", "<Ins>"},
    {"\x1b[3~", "<Del>"},
    // A modifier (Ctrl-Right) does not change the key.
    {"\x1b[1;5C", "<Right>"},
    {"\x1b[1;5H", "<Home>"},
    // Keys the editor has no use for: one refusal each, no stray bytes.
    {"\x1b[A", "<?>"},
    {"\x1bOB", "<?>"},
    {"\x1bOP", "<?>"},         // F1, VT100
    {"\x1b[15~", "<?>"},       // F5
    {"\x1b[24;2~", "<?>"},     // Shift-F12
    {"\x1b[200~", "<?>"},      // start of a bracketed paste
    {"\x1b[?1;2c", "<?>"},     // a terminal's identification
    {"\x1b[[A", "<?>"},        // F1, Linux console
    {"\x1b[[E", "<?>"},        // F5, Linux console
};

TEST(KeyDecoder, DecodesEachSequenceWholeOrSplit) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE("bytes of " + std::string(c.keys));
    // Whole, then followed by a letter so that a sequence left unfinished
    // would show as a wrong key or a missing Z.
    EXPECT_EQ(decode({c.bytes, kNoMore}), c.keys);
    EXPECT_EQ(decode({c.bytes, "Z", kNoMore}), std::string(c.keys) + "Z");
  }
}

TEST(KeyDecoder, WaitsLongerInsideASequenceThanAfterALoneEsc) {
  for (const SequenceCase& c : kSequences) {
    if (c.bytes.size() < 2 || c.bytes[0] != '\x1b') continue;
    SCOPED_TRACE("bytes of " + std::string(c.keys));
    KeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(0x1b, keys);
    EXPECT_EQ(decoder.waitingMs(), kEscapeWaitMs);
    for (size_t i = 1; i + 1 < c.bytes.size(); ++i) {
      decoder.feed(static_cast<unsigned char>(c.bytes[i]), keys);
      EXPECT_EQ(decoder.waitingMs(), kSequenceWaitMs) << "after byte " << i;
    }
    EXPECT_TRUE(keys.empty()) << "a key before the sequence ended";
    decoder.feed(static_cast<unsigned char>(c.bytes.back()), keys);
    EXPECT_EQ(keys.size(), 1U);
    EXPECT_EQ(decoder.waitingMs(), -1);
  }
  EXPECT_LT(kEscapeWaitMs, kSequenceWaitMs);
  // A lone Esc must not keep the visitor waiting noticeably.
  EXPECT_LE(kEscapeWaitMs, 200);
}

TEST(KeyDecoder, TellsALoneEscFromASequenceByTheWait) {
  const struct {
    std::vector<std::string> script;
    const char* keys;
  } cases[] = {
      {{"\x1b", kNoMore}, "<Esc>"},
      {{"\x1b", kNoMore, "[C"}, "<Esc>[C"},
      {{"AB\x1b", kNoMore, "C\r"}, "AB<Esc>C<Enter>"},
      {{"\x1b", "[", "C"}, "<Right>"},
      {{"\x1b\x1b", kNoMore}, "<Esc><Esc>"},
      {{"\x1b\x1b[C"}, "<Esc><Right>"},
      {{"\x1bx"}, "<Esc>x"},
      // A sequence cut short is dropped; what comes after is typed.
      {{"\x1b[", kNoMore, "C"}, "<?>C"},
      {{"\x1bO", kNoMore, "D"}, "<?>D"},
      {{"\x1b[1;5", kNoMore, "C"}, "<?>C"},
      // A byte that cannot belong to a sequence ends it and counts itself.
      {{"\x1b[1\r"}, "<?><Enter>"},
      {{"\x1b[\x03"}, "<?><Break>"},
      // Waits outside a sequence change nothing.
      {{kNoMore, "A", kNoMore, "B"}, "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(decode(c.script), c.keys);
  }
}

TEST(KeyDecoder, TakesCrLfAndCrNulAsOneEnterEvenAcrossReads) {
  const struct {
    std::vector<std::string> script;
    const char* keys;
  } cases[] = {
      {{"A\r\nB\r\n"}, "A<Enter>B<Enter>"},
      {{"A\r", "\nB"}, "A<Enter>B"},
      {{"A\r", kNoMore, "\nB"}, "A<Enter>B"},
      {{std::string("A\r\0B", 4)}, "A<Enter>B"},
      {{"A\nB\n"}, "A<Enter>B<Enter>"},
      // Only one line feed belongs to the carriage return.
      {{"\r\n\n"}, "<Enter><Enter>"},
      {{"\r\r"}, "<Enter><Enter>"},
      {{"\n\r"}, "<Enter><Enter>"},
      {{"\n\r\n"}, "<Enter><Enter>"},
      {{"\r\x1b[D"}, "<Enter><Left>"},
      {{"\r\x7F"}, "<Enter><BS>"},
      // A CR NUL sent while the terminal still turned CR into LF.
      {{std::string("A\n\0B", 4)}, "A<Enter>B"},
      {{std::string("\0", 1)}, "<?>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(decode(c.script), c.keys);
  }
}

}  // namespace
