// The key decoder: the bytes a terminal (or a file of answers) sends, in the
// chunks they arrive in and with the waits between them, become editor keys.
// Answers from a file or pipe are read as they always were; the keys a
// visitor types at a terminal know more.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Marks a place in a script where no byte came within the wait the decoder
// asked for.
const std::string kNoMore = "<no more>";

std::string describe(const Key& key) {
  switch (key.code) {
    case KeyCode::kChar:
      return key.text;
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
    case KeyCode::kWordLeft:
      return "<WordLeft>";
    case KeyCode::kWordRight:
      return "<WordRight>";
    case KeyCode::kEraseToEnd:
      return "<EraseToEnd>";
    case KeyCode::kEraseToStart:
      return "<EraseToStart>";
    case KeyCode::kEraseWordBefore:
      return "<EraseWord>";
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
// Without a charset, the script is answers from a file or pipe.
std::string decode(const std::vector<std::string>& script, std::optional<Charset> terminal = std::nullopt) {
  KeyDecoder decoder(terminal.has_value(), terminal.value_or(Charset::kSingleByte));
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
    KeyDecoder decoder(false, Charset::kSingleByte);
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

// ---------------------------------------------------------------------------
// The keys of a visitor at a terminal.

TEST(TypedKeys, Utf8CharactersAreWholeKeysAndBrokenOnesAreRefused) {
  struct Case {
    std::string bytes;
    const char* keys;
  };
  const Case cases[] = {
      {"a", "a"},
      {"\xC3\xA9", "\xC3\xA9"},                  // é, 2 bytes
      {"\xE6\x97\xA5", "\xE6\x97\xA5"},          // 日, 3 bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 😀, 4 bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last
      {"\xC0\x80", "<?><?>"},                    // overlong NUL: C0 leads nothing
      {"\xE0\x80\x80", "<?><?>"},                // overlong, 3 bytes
      {"\xF0\x80\x80\x80", "<?><?><?>"},         // overlong, 4 bytes
      {"\xED\xA0\x80", "<?><?>"},                // a surrogate
      {"\xF4\x90\x80\x80", "<?><?><?>"},         // above U+10FFFF
      {"\xF5\x80", "<?><?>"},                    // a lead byte of nothing
      {"\x80", "<?>"},                           // a stray continuation byte
      {"\xC2\x80", "<?>"},                       // U+0080, a C1 control
      {"\xC2\x9F", "<?>"},                       // U+009F
      {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0, the first after them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(decode({c.bytes, kNoMore}, Charset::kUtf8), c.keys);
    // Split byte by byte across reads, and with a letter after it.
    std::vector<std::string> split;
    for (char byte : c.bytes) split.emplace_back(1, byte);
    split.push_back("Z");
    EXPECT_EQ(decode(split, Charset::kUtf8), std::string(c.keys) + "Z");
  }
  // Cut off by another key, or by the wait: refused, and what follows typed.
  EXPECT_EQ(decode({"\xE6\x97", "Z"}, Charset::kUtf8), "<?>Z");
  EXPECT_EQ(decode({"\xE6\x97", "\x1b[D"}, Charset::kUtf8), "<?><Left>");
  EXPECT_EQ(decode({"\xE6\x97", kNoMore, "Z"}, Charset::kUtf8), "<?>Z");
  KeyDecoder decoder(true, Charset::kUtf8);
  std::vector<Key> keys;
  decoder.feed(0xE6, keys);
  EXPECT_EQ(decoder.waitingMs(), kSequenceWaitMs);
}

TEST(TypedKeys, OneBytePerCharacterRefusesC1Controls) {
  EXPECT_EQ(decode({"\xE9\xA0\xFF", kNoMore}, Charset::kSingleByte), "\xE9\xA0\xFF");
  EXPECT_EQ(decode({"\x80\x9B\x9F", "a"}, Charset::kSingleByte), "<?><?><?>a");
  // From a file or a pipe every such byte is a character, as it always was.
  EXPECT_EQ(decode({"\x80\x9B\xE6\x97"}), "\x80\x9B\xE6\x97");
}

TEST(TypedKeys, TheEditingKeysOfEveryShell) {
  struct Case {
    std::string bytes;
    const char* keys;
  };
  const Case cases[] = {
      {"\x01", "<Home>"},
      {"\x05", "<End>"},
      {"\x02", "<Left>"},
      {"\x06", "<Right>"},
      {"\x04", "<Del>"},
      {"\x0b", "<EraseToEnd>"},
      {"\x15", "<EraseToStart>"},
      {"\x17", "<EraseWord>"},
      {"\x1b\x7f", "<EraseWord>"},  // Alt-Backspace
      {"\x1b\x08", "<EraseWord>"},
      {"\x1b" "b", "<WordLeft>"},
      {"\x1b" "B", "<WordLeft>"},
      {"\x1b" "f", "<WordRight>"},
      {"\x1b" "F", "<WordRight>"},
      {"\x1b[1;5C", "<WordRight>"},  // Ctrl-Right
      {"\x1b[1;5D", "<WordLeft>"},
      {"\x1b[1;3C", "<WordRight>"},  // Alt-Right
      {"\x1b[1;3D", "<WordLeft>"},
      {"\x1b[1;2C", "<Right>"},      // Shift-Right is Right
      // Any other Alt key is refused and erases nothing.
      {"\x1bx", "<?>"},
      {"\x1b" "1", "<?>"},
      {"\x1b\xC3\xA9", "<?>"},  // Alt-é, read through whole
      {"\x1b[A", "<?>"},
      {"\x1b[[A", "<?>"},
      {"\t", "<?>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(decode({c.bytes, kNoMore}, Charset::kUtf8), c.keys);
    EXPECT_EQ(decode({c.bytes, "Z", kNoMore}, Charset::kUtf8), std::string(c.keys) + "Z");
  }
  // From a file or a pipe the same bytes are what they always were.
  EXPECT_EQ(decode({"a\x01" "b\x1b" "bc\x1b[1;5C\x1b]x", kNoMore}), "a<?>b<Esc>bc<Right><Esc>]x");
}

TEST(TypedKeys, WhatTerminalsSendUnaskedIsSwallowedWhole) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"an X10 mouse report", "\x1b[M !!"},
      {"an X10 report of a far cell", "\x1b[M#\xFF\xFF"},
      {"an SGR mouse press", "\x1b[<0;12;5M"},
      {"an SGR mouse release", "\x1b[<0;12;5m"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"an OSC reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07"},
      {"an OSC reply ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
      {"a DCS reply", "\x1bP1$r0m\x1b\\"},
      {"an APC string", "\x1b_app\x1b\\"},
      {"a PM string", "\x1b^pm\x07"},
      {"a terminal's identification", "\x1b[?1;2c"},
      {"a string ended by CAN", "\x1b]0;tit\x18"},
      {"a string ended by SUB", "\x1b]0;tit\x1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode({"a", c.bytes, "b", kNoMore}, Charset::kUtf8), "ab");
    std::vector<std::string> split;
    for (char byte : c.bytes) split.emplace_back(1, byte);
    split.push_back("Z");
    EXPECT_EQ(decode(split, Charset::kUtf8), "Z");
  }
  // The markers of a bracketed paste go; what was pasted is typed.
  EXPECT_EQ(decode({"\x1b[200~hi there\x1b[201~"}, Charset::kUtf8), "hi there");
  // A string broken off never swallows the answers: at CR (an Enter), after
  // the wait of silence, or after 4,096 bytes.
  EXPECT_EQ(decode({"\x1b]0;title", "\r", "x"}, Charset::kUtf8), "<Enter>x");
  EXPECT_EQ(decode({"\x1b]0;title", kNoMore, "x"}, Charset::kUtf8), "x");
  EXPECT_EQ(decode({"\x1b[M!", kNoMore, "x"}, Charset::kUtf8), "x");
  EXPECT_EQ(decode({"\x1b]" + std::string(kLongestString - 1, 'q') + "xyz"}, Charset::kUtf8), "yz");
}

}  // namespace
