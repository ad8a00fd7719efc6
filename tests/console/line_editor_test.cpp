// The line editor's state: {text, cursor, mode} and a run of keys give the
// new {text, cursor} and the number of keys refused (each rings the bell).
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keys written as one character each, so a row of the table reads like the
// typing: < Left, > Right, ^ Home, $ End, ~ Ins, # Backspace, ! Delete,
// @ Esc, ? a control key the editor has no use for; any other character is
// typed as itself.
Key keyFor(char c) {
  switch (c) {
    case '<':
      return {KeyCode::kLeft};
    case '>':
      return {KeyCode::kRight};
    case '^':
      return {KeyCode::kHome};
    case '$':
      return {KeyCode::kEnd};
    case '~':
      return {KeyCode::kInsert};
    case '#':
      return {KeyCode::kBackspace};
    case '!':
      return {KeyCode::kDelete};
    case '@':
      return {KeyCode::kEscape};
    case '?':
      return {KeyCode::kUnhandled};
    default:
      return {KeyCode::kChar, static_cast<unsigned char>(c)};
  }
}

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

const std::string k254(254, 'a');
const std::string k255(255, 'a');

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
      if (!editor.apply(keyFor(k))) ++refused;
    }
    EXPECT_EQ(editor.text, c.wantText);
    EXPECT_EQ(editor.cursor, c.wantCursor);
    EXPECT_EQ(refused, c.wantRefused);
  }
}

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
    editor.apply({code});
    EXPECT_EQ(editor.text, "AB");
    EXPECT_EQ(editor.cursor, 1U);
  }
}

}  // namespace
