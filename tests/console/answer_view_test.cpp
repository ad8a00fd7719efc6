// The drawing of an answer as it is typed, fed to a small screen emulator at
// 80 and at 120 columns: the rows shown and the cursor must be those of an
// 80-column console line in both cases; on narrower terminals, the rows of
// the terminal's width.
#include "console/answer_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/line_editor.h"
#include "support/screen.h"

namespace {

// The first n characters of ABC...Z repeated, so that a character in the
// wrong place shows.
std::string pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}
std::string lefts(int n) { return std::string(static_cast<size_t>(n), '<'); }

// Editor keys written one character each: < Left, > Right, ^ Home, $ End,
// ~ Ins, # Backspace, ! Delete, @ Esc; any other character types itself.
std::string bytesOf(const std::string& keys) {
  std::string bytes;
  for (char k : keys) {
    switch (k) {
      case '<': bytes += "\x1b[D"; break;
      case '>': bytes += "\x1b[C"; break;
      case '^': bytes += "\x1b[H"; break;
      case '$': bytes += "\x1b[F"; break;
      case '~': bytes += "\x1b[2~"; break;
      case '#': bytes += "\x7f"; break;
      case '!': bytes += "\x1b[3~"; break;
      case '@': bytes += "\x1b"; break;  // followed by the wait that tells it from a sequence
      default: bytes += k; break;
    }
  }
  return bytes;
}

// The columns of the last row of `before`, where the answer starts.
int rowColumnAfter(const std::string& before) {
  size_t rowEnd = before.rfind("\r\n");
  return static_cast<int>(rowEnd == std::string::npos ? before.size() : before.size() - rowEnd - 2);
}

// A line that already shows `before` (the question and "? ", the rows it
// took ended by CR LF), then the answer typed with the view redrawn after
// every key, or only once at the end as when a whole paste arrives in one
// read.
struct Typing {
  Typing(int width, int height, const std::string& lead, const std::string& before)
      : screen(width, height), view(rowColumnAfter(before), width, Charset::kUtf8), editor(Charset::kUtf8) {
    screen.feed(lead);
    screen.feed(before);
  }

  void type(const std::string& keys, bool redrawEachKey) {
    KeyDecoder decoder(true, Charset::kUtf8);
    std::vector<Key> decoded;
    for (char k : keys) {
      for (char c : bytesOf(std::string(1, k))) decoder.feed(static_cast<unsigned char>(c), decoded);
      // An Esc is told from a sequence by the wait after it.
      if (k == '@') decoder.timeOut(decoded);
    }
    decoder.timeOut(decoded);
    for (const Key& key : decoded) {
      editor.apply(key);
      if (redrawEachKey) screen.feed(view.update(editor.text, editor.cursor));
    }
    if (!redrawEachKey) screen.feed(view.update(editor.text, editor.cursor));
  }

  Screen screen;
  AnswerView view;
  LineEditor editor;
};

struct ViewCase {
  const char* what;
  std::string before;  // what the line holds when the answer begins
  std::string keys;
  std::vector<std::string> rows;  // the rows from the prompt's row down
  int cursorRow;
  // The cursor column on a screen wider than 80. Just past a full row (80)
  // an 80-column screen shows it on the last column, 79.
  int cursorColumn;
};

const std::string kPromptAt80 = pattern(78) + "? ";  // the prompt ends at column 80
const std::string kPromptAt80Shown = pattern(78) + "?";

std::vector<ViewCase> viewCases() {
  const std::string p100 = pattern(100);
  const std::string p200 = pattern(200);
  std::string p100Less77 = p100;
  p100Less77.erase(77, 1);
  std::string starred = "*" + p100;
  return {
      {"typing", "NAME? ", "HELLO", {"NAME? HELLO", ""}, 0, 11},
      {"overwriting in the middle", "NAME? ", "HELLO<<<A", {"NAME? HEALO", ""}, 0, 9},
      {"inserting in the middle", "NAME? ", "HELLO<<<~AB", {"NAME? HEABLLO", ""}, 0, 10},
      {"backspace in the middle", "NAME? ", "HELLO<<##", {"NAME? HLO", ""}, 0, 7},
      {"delete at the start", "NAME? ", "HELLO^!!", {"NAME? LLO", ""}, 0, 6},
      {"Esc", "NAME? ", "HELLO@", {"NAME?", ""}, 0, 6},
      {"Esc then typing", "NAME? ", "HELLO@X", {"NAME? X", ""}, 0, 7},
      {"Right at the end adds a blank", "? ", "AB>C", {"? AB C", ""}, 0, 6},
      {"a long answer wraps at 80", "? ", p100, {"? " + p100.substr(0, 78), p100.substr(78), ""}, 1, 22},
      {"three rows", "? ", p200,
       {"? " + p200.substr(0, 78), p200.substr(78, 80), p200.substr(158), ""}, 2, 42},
      {"an answer that ends at column 80", "? ", pattern(78), {"? " + pattern(78), ""}, 0, 80},
      {"one character past column 80", "? ", pattern(79), {"? " + pattern(78), "A", ""}, 1, 1},
      {"back to column 80", "? ", pattern(79) + "#", {"? " + pattern(78), ""}, 0, 80},
      {"back to column 80 and on", "? ", pattern(79) + "#Q", {"? " + pattern(78), "Q", ""}, 1, 1},
      {"a prompt that ends at column 80", kPromptAt80, "HI", {kPromptAt80Shown, "HI", ""}, 1, 2},
      {"Home after such a prompt", kPromptAt80, "HI^", {kPromptAt80Shown, "HI", ""}, 1, 0},
      {"erased back to such a prompt", kPromptAt80, "HI##", {kPromptAt80Shown, ""}, 0, 80},
      {"erased and typed again", kPromptAt80, "HI##X", {kPromptAt80Shown, "X", ""}, 1, 1},
      {"Delete after such a prompt", kPromptAt80, "HI^!", {kPromptAt80Shown, "I", ""}, 1, 0},
      {"Esc after such a prompt", kPromptAt80, "HI@", {kPromptAt80Shown, ""}, 0, 80},
      {"Home on a wrapped answer", "? ", p100 + "^", {"? " + p100.substr(0, 78), p100.substr(78), ""}, 0, 2},
      {"End after Home", "? ", p100 + "^$", {"? " + p100.substr(0, 78), p100.substr(78), ""}, 1, 22},
      {"Home on three rows", "? ", p200 + "^", {"? " + p200.substr(0, 78), p200.substr(78, 80), p200.substr(158), ""}, 0, 2},
      {"Left to the second column of the second row", "? ", p100 + lefts(21), {"? " + p100.substr(0, 78), p100.substr(78), ""}, 1, 1},
      {"Left to the start of the second row", "? ", p100 + lefts(22), {"? " + p100.substr(0, 78), p100.substr(78), ""}, 1, 0},
      {"Left across the wrap", "? ", p100 + lefts(23), {"? " + p100.substr(0, 78), p100.substr(78), ""}, 0, 79},
      {"Right across the wrap", "? ", p100 + lefts(23) + ">", {"? " + p100.substr(0, 78), p100.substr(78), ""}, 1, 0},
      {"Backspace across the wrap", "? ", p100 + lefts(22) + "#", {"? " + p100Less77.substr(0, 78), p100Less77.substr(78), ""}, 0, 79},
      {"inserting at the start of a wrapped answer", "? ", p100 + "^~*", {"? " + starred.substr(0, 78), starred.substr(78), ""}, 0, 3},
      {"shrinking from two rows to one", "? ", pattern(82) + "^!!!!!", {"? " + pattern(82).substr(5), ""}, 0, 2},
      {"Esc on a wrapped answer", "? ", p200 + "@", {"?", "", "", ""}, 0, 2},
      {"typing after a question", "WHICH NUMBER? ", "12", {"WHICH NUMBER? 12"}, 0, 16},
  };
}

void expectScreen(const Typing& t, const ViewCase& c, int width, int firstRow) {
  for (size_t r = 0; r < c.rows.size(); ++r) {
    EXPECT_EQ(t.screen.row(firstRow + static_cast<int>(r)), c.rows[r]) << "row " << r;
  }
  int column = width == 80 && c.cursorColumn == 80 ? 79 : c.cursorColumn;
  EXPECT_EQ(t.screen.cursorRow(), firstRow + c.cursorRow);
  EXPECT_EQ(t.screen.cursorColumn(), column);
  EXPECT_EQ(t.screen.unknown, "");
}

TEST(AnswerView, ShowsTheAnswerAndCursorAt80And120Columns) {
  for (const ViewCase& c : viewCases()) {
    for (int width : {80, 120}) {
      for (bool eachKey : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width) +
                     (eachKey ? " columns, drawn after each key" : " columns, drawn once"));
        Typing t(width, 8, "", c.before);
        t.type(c.keys, eachKey);
        expectScreen(t, c, width, 0);
      }
    }
  }
}

TEST(AnswerView, KeepsItsPlaceWhenTheAnswerScrollsTheScreen) {
  // The prompt is on the bottom row, so every wrapped row scrolls the screen.
  const std::string p200 = pattern(200);
  std::string edited = p200;
  edited[0] = '*';
  const ViewCase cases[] = {
      {"typed", "? ", p200, {"? " + p200.substr(0, 78), p200.substr(78, 80), p200.substr(158)}, 2, 42},
      {"Home", "? ", p200 + "^", {"? " + p200.substr(0, 78), p200.substr(78, 80), p200.substr(158)}, 0, 2},
      {"edited at the start", "? ", p200 + "^*", {"? " + edited.substr(0, 78), edited.substr(78, 80), edited.substr(158)}, 0, 3},
      {"erased", "? ", p200 + "@", {"?", "", ""}, 0, 2},
  };
  for (const ViewCase& c : cases) {
    for (int width : {80, 120}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
      Typing t(width, 4, "OLD\r\nOLDER\r\n\r\n", c.before);
      t.type(c.keys, true);
      EXPECT_EQ(t.screen.scrolled, 2);
      expectScreen(t, c, width, 1);
    }
  }
}

TEST(AnswerView, EndColumnIsTheConsoleColumnAfterTheAnswer) {
  const struct {
    int start;
    size_t length;
    int column;
  } cases[] = {
      {2, 0, 2}, {2, 5, 7}, {2, 78, 80}, {2, 79, 1}, {2, 158, 80}, {80, 0, 80}, {80, 3, 3}, {14, 100, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.length));
    AnswerView view(c.start, 80, Charset::kUtf8);
    view.update(pattern(c.length), 0);
    EXPECT_EQ(view.endColumn(), c.column);
  }
}

TEST(AnswerView, MovingOnlyTheCursorRewritesNothing) {
  AnswerView view(2, 80, Charset::kUtf8);
  view.update("HELLO", 5);
  std::string moved = view.update("HELLO", 1);
  EXPECT_EQ(moved.find_first_of("HELO"), std::string::npos) << moved;
  EXPECT_EQ(view.update("HELLO", 1), "");
}

// ---------------------------------------------------------------------------
// Terminals narrower than 80 columns, and wide characters.

const std::string kSun = "\xE6\x97\xA5";  // 日, two columns
const std::string kEAcute = "\xC3\xA9";

TEST(AnswerView, LaysTheAnswerOutInTheRowsOfANarrowerTerminal) {
  const std::string question = "WHAT WOULD YOU LIKE TO DO NEXT? ";  // 32 columns
  const std::string longQuestion = pattern(40) + "\r\nOP? ";        // on two rows of 40 columns
  const std::string fullQuestion = pattern(38) + "? ";              // fills a row of 40
  const struct {
    const char* what;
    int width;
    std::string before;
    std::string keys;
    std::vector<std::string> rows;
    int cursorRow;
    int cursorColumn;
  } cases[] = {
      {"typing on 40 columns", 40, question, pattern(20), {question + pattern(8), pattern(20).substr(8)}, 1, 12},
      {"typing on 60 columns", 60, question, pattern(40), {question + pattern(28), pattern(40).substr(28)}, 1, 12},
      {"Left across a row's start on 40", 40, question, pattern(20) + lefts(13),
       {question + pattern(8), pattern(20).substr(8)}, 0, 39},
      {"Home and an insert on 40", 40, question, pattern(20) + "^~*",
       {question + "*" + pattern(7), pattern(20).substr(7)}, 0, 33},
      {"Backspace back onto the first row", 40, question, pattern(9) + "#",
       {question + pattern(8), ""}, 0, 39},
      {"after a question on two rows", 40, longQuestion, "HELLO", {pattern(40), "OP? HELLO"}, 1, 9},
      {"after a question that fills the row", 40, fullQuestion, "HI", {pattern(38) + "?", "HI"}, 1, 2},
      {"erased back to such a question", 40, fullQuestion, "HI##", {pattern(38) + "?", ""}, 0, 39},
      {"a wide character that does not fit goes to the next row", 40, question,
       pattern(7) + kSun, {question + pattern(7), kSun}, 1, 2},
      {"and comes back when it is taken away", 40, question, pattern(7) + kSun + "#",
       {question + pattern(7), ""}, 0, 39},
  };
  for (const auto& c : cases) {
    for (bool eachKey : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (eachKey ? ", drawn after each key" : ", drawn once"));
      Typing t(c.width, 8, "", c.before);
      t.type(c.keys, eachKey);
      for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(t.screen.row(static_cast<int>(r)), c.rows[r]) << r;
      EXPECT_EQ(t.screen.cursorRow(), c.cursorRow);
      EXPECT_EQ(t.screen.cursorColumn(), c.cursorColumn);
      EXPECT_EQ(t.screen.unknown, "");
    }
  }
}

TEST(AnswerView, AWideCharacterThatWouldStartInColumn80GoesToTheNextRow) {
  for (int width : {80, 120}) {
    SCOPED_TRACE(width);
    Typing t(width, 8, "", "? ");
    t.type(pattern(77) + kSun, true);
    EXPECT_EQ(t.screen.row(0), "? " + pattern(77));
    EXPECT_EQ(t.screen.row(1), kSun);
    EXPECT_EQ(t.screen.cursorRow(), 1);
    EXPECT_EQ(t.screen.cursorColumn(), 2);
    // Home, then an insert before it all: 日 moves on, its skipped column
    // filled by the character pushed into it.
    t.type("^~*", true);
    EXPECT_EQ(t.screen.row(0), "? *" + pattern(77));
    EXPECT_EQ(t.screen.row(1), kSun);
    EXPECT_EQ(t.screen.cursorColumn(), 3);
    EXPECT_EQ(t.screen.unknown, "");
  }
}

TEST(AnswerView, CountsColumnsNotBytes) {
  Typing t(80, 8, "", "? ");
  t.type("ab" + kSun + kEAcute + "<<", true);
  EXPECT_EQ(t.screen.row(0), "? ab" + kSun + kEAcute);
  EXPECT_EQ(t.screen.cursorColumn(), 4);  // on 日: a, b, then the two of 日
  t.type("#", true);
  EXPECT_EQ(t.screen.row(0), "? a" + kSun + kEAcute);
  EXPECT_EQ(t.screen.cursorColumn(), 3);
}

const std::string kWen = "\xE6\x96\x87";  // 文, two columns

// What the screen must show once an answer is drawn, laid out here by hand:
// the rows before it, then the answer in rows as wide as the terminal (80
// at most), one column a character but 文 and 日, which take two and start
// the next row when they would pass the row's end; the cursor before the
// byte `cursor` (on a row as wide as the terminal it is held on the last
// column).
struct Shown {
  std::vector<std::string> rows;
  int cursorRow = 0;
  int cursorColumn = 0;
};

Shown laidOutByHand(const std::string& before, const std::string& text, size_t cursor, int width, int height) {
  // Each row's cells, as the screen holds them: a wide character, then "".
  std::vector<std::vector<std::string>> cells;
  for (size_t from = 0;;) {
    size_t end = before.find("\r\n", from);
    std::string row = before.substr(from, end == std::string::npos ? end : end - from);
    cells.emplace_back();
    for (char c : row) cells.back().emplace_back(1, c);
    if (end == std::string::npos) break;
    from = end + 2;
  }
  const int rowWidth = std::min(width, 80);
  Shown shown;
  int column = static_cast<int>(cells.back().size());
  auto placeCursor = [&] {
    shown.cursorRow = static_cast<int>(cells.size()) - 1;
    shown.cursorColumn = std::min(column, width - 1);
  };
  for (size_t at = 0; at < text.size();) {
    bool wide = text.compare(at, 3, kWen) == 0 || text.compare(at, 3, kSun) == 0;
    size_t length = wide ? 3 : 1;
    int columns = wide ? 2 : 1;
    if (column + columns > rowWidth) {
      cells.emplace_back();
      column = 0;
    }
    if (at == cursor) placeCursor();
    cells.back().push_back(text.substr(at, length));
    if (wide) cells.back().emplace_back();
    column += columns;
    at += length;
  }
  if (cursor == text.size()) placeCursor();
  for (const auto& row : cells) {
    std::string line;
    for (const std::string& cell : row) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    shown.rows.push_back(line);
  }
  shown.rows.resize(static_cast<size_t>(height));
  return shown;
}

// Types `keys` one key at a time and holds the whole screen, cell by cell,
// and the cursor against the answer laid out by hand after every key.
void expectEveryKeyShownWhole(int width, const std::string& before, const std::string& keys) {
  Typing t(width, 12, "", before);
  int key = 0;
  for (size_t at = 0; at < keys.size(); ++key) {
    size_t length = static_cast<unsigned char>(keys[at]) >= 0xE0 ? 3 : 1;
    t.type(keys.substr(at, length), true);
    at += length;
    SCOPED_TRACE("after key " + std::to_string(key + 1) + " of " + keys);
    Shown expected = laidOutByHand(before, t.editor.text, t.editor.cursor, width, 12);
    ASSERT_EQ(t.screen.rows(), expected.rows);
    ASSERT_EQ(t.screen.cursorRow(), expected.cursorRow);
    ASSERT_EQ(t.screen.cursorColumn(), expected.cursorColumn);
    ASSERT_EQ(t.screen.unknown, "");
  }
}

const std::string kNextQuestion = "WHAT WOULD YOU LIKE TO DO NEXT? ";  // 32 columns

TEST(AnswerView, ARowWhoseEndMovesLeftKeepsNoStaleCharacter) {
  // A wide character at the start of a row, after a full one: a key that
  // takes a character from the row before leaves that row a column short.
  const struct {
    const char* what;
    int width;
    std::string keys;
  } cases[] = {
      {"Delete at the start, on 40 columns", 40, "abcdefgh" + kWen + "^!"},
      {"Backspace at the start, on 40 columns", 40, "abcdefgh" + kWen + "^>#"},
      {"Backspace just before the wide character, on 40 columns", 40, "abcdefgh" + kWen + "<#"},
      {"Delete twice, so that it comes back up, on 40 columns", 40, "abcdefgh" + kWen + "^!!"},
      {"Delete on a row between two others, on 40 columns", 40,
       "abcdefgh" + kWen + pattern(38) + kWen + "ZZ" + lefts(41) + "!"},
      {"an insert that fills the row again, on 40 columns", 40, "abcdefg" + kWen + "^~X"},
      {"Delete at the start, on 80 columns", 80, pattern(48) + kWen + "^!"},
      {"Delete at the start, on 100 columns", 100, pattern(48) + kWen + "^!"},
      {"Backspace in the middle, on 100 columns", 100, pattern(48) + kWen + "abc" + lefts(20) + "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectEveryKeyShownWhole(c.width, kNextQuestion, c.keys);
  }
}

TEST(AnswerView, RandomEditingShowsTheAnswerWholeAfterEveryKey) {
  // Letters and 文 typed, moved over, inserted, deleted and erased, from a
  // fixed seed: wide characters land at rows' ends and starts in every way.
  const std::string keys[] = {"a", "b", "c", "d", "e", "f", kWen, kWen, "<", "<", ">", "^", "$", "~", "#", "!"};
  uint32_t seed = 25;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525U + 1013904223U;  // the same run on every platform
    return (seed >> 8) % n;
  };
  for (int width : {40, 80, 100}) {
    for (int run = 0; run < 150; ++run) {
      std::string typed = pattern(next(60));
      for (int k = 0; k < 40; ++k) typed += keys[next(std::size(keys))];
      if (next(8) == 0) typed += "@" + pattern(next(50));
      SCOPED_TRACE(std::to_string(width) + " columns, run " + std::to_string(run));
      expectEveryKeyShownWhole(width, kNextQuestion, typed);
    }
  }
}

// The bytes a key costs, as a terminal on a slow link gets them.
TEST(AnswerView, AKeySendsFewBytes) {
  const std::string answer = pattern(200);
  AnswerView view(2, 80, Charset::kUtf8);
  view.update(answer, answer.size());
  view.update(answer, 150);
  // One column left: one BS.
  EXPECT_EQ(view.update(answer, 149), "\b");
  // Overwriting a character: that character.
  std::string changed = answer;
  changed[149] = '*';
  EXPECT_EQ(view.update(changed, 150), "*");
  // Across a row: a row up and a few columns.
  EXPECT_LE(view.update(changed, 60).size(), 8U);
  // An insert or a delete redraws the tail from the change only.
  std::string inserted = changed;
  inserted.insert(60, "+");
  EXPECT_LE(view.update(inserted, 61).size(), inserted.size() - 60 + 16);  // the tail, two line ends, the way back

  // A row left a column short before a wide character that starts the next:
  // the characters that moved, the erase of the column they left, the way back.
  AnswerView shortened(32, 40, Charset::kUtf8);
  shortened.update("abcdefgh" + kWen, 0);
  EXPECT_EQ(shortened.update("bcdefgh" + kWen, 0), "bcdefgh\x1b[K\x1b[7D");
  // A character overwritten there empties no column: no erase.
  EXPECT_EQ(shortened.update("Xcdefgh" + kWen, 1), "X");
}

}  // namespace
