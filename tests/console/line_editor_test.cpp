// The line editor's state: {text, cursor, mode} and a run of keys give the
// new {text, cursor} and the number of keys refused (each rings the bell).
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys written as one character each, so a row of the table reads like the
// typing: < Left, > Right, ^ Home, $ End, ~ Ins, # Backspace, ! Delete,
// @ Esc, ? a control key the editor has no use for; any other character is
// typed as itself.
Key keyFor(char c) {
  // A character with a case here can't be typed as text by a row. The blank has none, so it would
  // be typed as itself.
  switch (c) {
    case '<':
      return Key{KeyCode::kLeft, {}};
    case '>':
      return Key{KeyCode::kRight, {}};
    case '^':
      return Key{KeyCode::kHome, {}};
    case '$':
      return Key{KeyCode::kEnd, {}};
    case '~':
      return Key{KeyCode::kInsert, {}};
    case '#':
      return Key{KeyCode::kBackspace, {}};
    case '!':
      return Key{KeyCode::kDelete, {}};
    case '@':
      return Key{KeyCode::kEscape, {}};
    case '?':
      return Key{KeyCode::kUnhandled, {}};
    default:
      return Key{KeyCode::kChar, std::string(1, c)};
  }
}

// The state before the keys, then the state they must leave. The cursor counts from 0 and may
// equal the text's length, which puts it behind the last character: 5 in HELLO.
struct EditCase {
  const char* what;
  std::string text;
  size_t cursor;
  bool insert;
  std::string keys;
  std::string wantText;
  size_t wantCursor;
  int wantRefused;
};

// These stand above kCases because its rows copy them while it is built, and objects of one source
// file are constructed in the order of their definitions.
const std::string k254(254, 'a');
const std::string k255(255, 'a');

// Overwriting turns into appending at the end: XYZ typed at 4 in HELLO replaces only the O and
// gives HELLXYZ, cursor 7. Right at the end appends a blank, so it meets the limit as typing does.
// In the last row b is refused at 255, Backspace leaves 254 and c fills the line again: one
// refusal.
const EditCase kCases[] = {
    {"typing into an empty answer", "", 0, false, "ABC", "ABC", 3, 0},
    {"overwrite replaces under the cursor", "HELLO", 1, false, "A", "HALLO", 2, 0},
    {"overwrite extends at the end", "HELLO", 4, false, "XYZ", "HELLXYZ", 7, 0},
    {"insert pushes the rest right", "HELLO", 1, true, "AB", "HABELLO", 3, 0},
    {"insert at the end appends", "HELLO", 5, true, "S", "HELLOS", 6, 0},
    {"Ins switches to insert", "AB", 0, false, "~X", "XAB", 1, 0},
    {"Ins twice is overwrite again", "AB", 0, false, "~~X", "XB", 1, 0},
    {"Left then overwrite", "HELLO", 5, false, "<<Y", "HELYO", 4, 0},
    {"Left stops at the start", "AB", 0, false, "<<X", "XB", 1, 0},
    {"Right within the line moves", "AB", 0, false, ">X", "AX", 2, 0},
    {"Right at the end adds a blank", "AB", 2, false, ">>", "AB  ", 4, 0},
    {"Right at the end then typing", "AB", 2, false, ">C", "AB C", 4, 0},
    {"Home", "HELLO", 3, false, "^J", "JELLO", 1, 0},
    {"End", "HELLO", 0, false, "$!", "HELLO", 5, 0},
    {"End then typing appends", "HELLO", 0, false, "$X", "HELLOX", 6, 0},
    {"Backspace deletes left of the cursor", "HELLO", 3, false, "#", "HELO", 2, 0},
    {"Backspace at the end", "HELLO", 5, false, "##", "HEL", 3, 0},
    {"Backspace at the start does nothing", "HELLO", 0, false, "#", "HELLO", 0, 0},
    {"Backspace in insert mode", "HELLO", 2, true, "#A", "HALLO", 2, 0},
    {"Delete takes the character under the cursor", "HELLO", 1, false, "!", "HLLO", 1, 0},
    {"Delete at the end does nothing", "HELLO", 5, false, "!", "HELLO", 5, 0},
    {"Esc erases the whole line", "HELLO", 3, false, "@", "", 0, 0},
    {"Esc then typing starts afresh", "HELLO", 2, false, "@AB", "AB", 2, 0},
    {"an unhandled key is refused", "AB", 1, false, "?", "AB", 1, 1},
    // The 255-character limit.
    {"the 255th character is taken", k254, 254, false, "b", k254 + "b", 255, 0},
    {"the 256th character is refused", k254, 254, false, "bc", k254 + "b", 255, 1},
    {"inserting into a full line is refused", k255, 0, true, "b", k255, 0, 1},
    {"overwriting in a full line is taken", k255, 0, false, "b", "b" + k255.substr(1), 1, 0},
    {"Right at the end of a full line is refused", k255, 255, false, ">", k255, 255, 1},
    {"a full line can still be edited", k255, 255, false, "b#c", k254 + "c", 255, 1},
};

TEST(LineEditor, AppliesEditingKeys) {
  for (const EditCase& c : kCases) {
    SCOPED_TRACE(c.what);
    LineEditor editor;
    editor.text = c.text;
    editor.cursor = c.cursor;
    editor.insert = c.insert;
    int refused = 0;
    for (char k : c.keys) {
      // apply() answers false for a refused key. A key with nothing to do, such as Backspace at 0,
      // still counts as taken. The loop goes on after a refusal, which the row typing b#c depends
      // on.
      if (!editor.apply(keyFor(k))) ++refused;
    }
    EXPECT_EQ(editor.text, c.wantText);
    EXPECT_EQ(editor.cursor, c.wantCursor);
    EXPECT_EQ(refused, c.wantRefused);
  }
}

// The table above sets all three fields in every row, so a changed default would pass it
// unnoticed.
TEST(LineEditor, StartsEmptyInOverwriteMode) {
  LineEditor editor;
  EXPECT_EQ(editor.text, "");
  EXPECT_EQ(editor.cursor, 0U);
  EXPECT_FALSE(editor.insert);
}

TEST(LineEditor, LeavesEnterAndTheBreakKeyToTheCaller) {
  for (KeyCode code : {KeyCode::kEnter, KeyCode::kBreak}) {
    LineEditor editor;
    editor.text = "AB";
    editor.cursor = 1;
    // The result is left unread: the test fixes that these keys change neither text nor cursor,
    // not whether they count as refused. From 1 in AB, a jump to either end would show.
    editor.apply(Key{code, {}});
    EXPECT_EQ(editor.text, "AB");
    EXPECT_EQ(editor.cursor, 1U);
  }
}

// ---------------------------------------------------------------------------
// On a UTF-8 terminal: whole characters, limits in bytes, and the keys of
// every shell.

Key typed(const std::string& character) { return Key{KeyCode::kChar, character}; }
Key key(KeyCode code) { return Key{code, {}}; }

// The rows count these in bytes: 1 for kE, 3 each for kSun and kLineSeparator, 2 each for the
// others. kE + kAcute looks like kEAcute but is two code points in 3 bytes, and the editor must
// treat either as one character.
const std::string kE = "e";
const std::string kAcute = "\xCC\x81";          // U+0301, zero width
const std::string kEAcute = "\xC3\xA9";         // é
const std::string kUUmlaut = "\xC3\xBC";        // ü
const std::string kSun = "\xE6\x97\xA5";        // 日, two columns
const std::string kLineSeparator = "\xE2\x80\xA8";  // U+2028, no width
const std::string kUnassigned = "\xCD\xB8";     // U+0378

// The keys are a list of Key, not a string for keyFor(), because one typed character may be
// several bytes. Cursors are byte offsets; wantRefused counts keys, not bytes.
struct Utf8Case {
  const char* what;
  std::string text;
  size_t cursor;
  bool insert;
  std::vector<Key> keys;
  std::string wantText;
  size_t wantCursor;
  int wantRefused;
};

TEST(Utf8LineEditor, StepsByWholeCharactersAndCountsBytes) {
  // kSun needs 3 bytes: after 253 it would make 256 and is refused, while the b that follows makes
  // 254 and is taken. Overwriting trades 1 byte for 3, so 255 would become 257 and is refused, but
  // 253 becomes exactly 255 and fits.
  const std::string a253(253, 'a');
  const std::string a254(254, 'a');
  const std::string a255(255, 'a');
  // Left from 3 in a + kUUmlaut goes back over both bytes to 1, and the X inserted there leaves
  // the cursor at 2. A refused key stores nothing, and the keys after it are still tried.
  const std::vector<Utf8Case> cases = {
      {"Backspace takes a whole character", "caf" + kEAcute, 5, false, {key(KeyCode::kBackspace)}, "caf", 3, 0},
      {"and a character with its accent", "x" + kE + kAcute, 4, false, {key(KeyCode::kBackspace)}, "x", 1, 0},
      {"and a wide one", "x" + kSun, 4, false, {key(KeyCode::kBackspace)}, "x", 1, 0},
      {"Left over a character lands before it", "a" + kUUmlaut, 3, true, {key(KeyCode::kLeft), typed("X")},
       "aX" + kUUmlaut, 2, 0},
      {"Right steps over a character", kUUmlaut + "b", 0, false, {key(KeyCode::kRight)}, kUUmlaut + "b", 2, 0},
      {"Delete takes the character under the cursor", kE + kAcute + "z", 0, false, {key(KeyCode::kDelete)}, "z", 0, 0},
      {"overwrite replaces a whole character", kSun + "b", 0, false, {typed("a")}, "ab", 1, 0},
      {"an accent joins the character before it", "", 0, false, {typed(kE), typed(kAcute)}, kE + kAcute, 3, 0},
      {"with none before it, it is refused", "", 0, false, {typed(kAcute)}, "", 0, 1},
      {"a code point without a width is refused", "a", 1, false, {typed(kLineSeparator), typed(kUnassigned)},
       "a", 1, 2},
      {"a wide character at 254 of 255 bytes is refused", a254, 254, false, {typed(kSun)}, a254, 254, 1},
      {"each character of a paste is judged alone", a253, 253, false, {typed(kSun), typed("b")}, a253 + "b",
       254, 1},
      {"overwriting a with a wide character checks the limit", a255, 0, false, {typed(kSun)}, a255, 0, 1},
      {"and takes it where it fits", a253, 0, false, {typed(kSun)}, kSun + std::string(252, 'a'), 3, 0},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineEditor editor(Charset::kUtf8);
    editor.text = c.text;
    editor.cursor = c.cursor;
    editor.insert = c.insert;
    int refused = 0;
    for (const Key& k : c.keys) refused += editor.apply(k) ? 0 : 1;
    EXPECT_EQ(editor.text, c.wantText);
    EXPECT_EQ(editor.cursor, c.wantCursor);
    EXPECT_EQ(refused, c.wantRefused);
  }
}

TEST(Utf8LineEditor, TheKeysOfEveryShell) {
  // "one  two th" + 日 + "ee": the cursor before 日 is at byte 11.
  const std::string text = "one  two th" + kSun + "ee";
  // The other offsets: the first word is at 0 to 2, its two blanks at 3 and 4, the second word at
  // 5 to 7, a blank at 8, th at 9 and 10, kSun at 11 to 13, ee at 14 and 15.
  const size_t beforeSun = 11;
  // Word keys pass the blanks first, then the word: Alt-F from 3 skips to 5 and stops at 8, and
  // Ctrl-W at 5 removes bytes 0 to 4. kSun is part of the word around it, so Alt-B from 14 goes
  // back to 9. The shell keys are labels only; each row starts from the key code.
  const struct {
    const char* what;
    size_t cursor;
    KeyCode code;
    std::string wantText;
    size_t wantCursor;
  } cases[] = {
      {"Ctrl-A", beforeSun, KeyCode::kHome, text, 0},
      {"Ctrl-E", 2, KeyCode::kEnd, text, text.size()},
      {"Ctrl-K", beforeSun, KeyCode::kEraseToEnd, "one  two th", beforeSun},
      {"Ctrl-U", beforeSun, KeyCode::kEraseToStart, kSun + "ee", 0},
      {"Ctrl-W takes the word before the cursor", beforeSun, KeyCode::kEraseWordBefore, "one  two " + kSun + "ee", 9},
      {"and the blanks before it first", 5, KeyCode::kEraseWordBefore, "two th" + kSun + "ee", 0},
      {"Alt-B to the start of the word", beforeSun + 3, KeyCode::kWordLeft, text, 9},
      {"from the blanks to the word before", 5, KeyCode::kWordLeft, text, 0},
      {"Alt-F to the end of the next word", 3, KeyCode::kWordRight, text, 8},
      {"over a wide character", 9, KeyCode::kWordRight, text, text.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineEditor editor(Charset::kUtf8);
    editor.text = text;
    editor.cursor = c.cursor;
    EXPECT_TRUE(editor.apply(key(c.code)));
    EXPECT_EQ(editor.text, c.wantText);
    EXPECT_EQ(editor.cursor, c.wantCursor);
  }
  // Ctrl-D on an empty answer does nothing: it is no end of input.
  LineEditor empty(Charset::kUtf8);
  EXPECT_TRUE(empty.apply(key(KeyCode::kDelete)));
  EXPECT_EQ(empty.text, "");
}

}  // namespace
