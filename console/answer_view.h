// Draws the answer being typed on a terminal: the text after the prompt,
// laid out in rows by the program itself, and the cursor placed within it,
// sending the terminal as few bytes per key as it can.
//
// A row is kConsoleWidth columns, or the terminal's own width when that is
// less; the program writes the line end at the end of every row itself, so
// a wider terminal shows the same layout and the cursor's place never
// depends on how a terminal wraps. A wide character that would start in
// the last column goes to the next row.
//
// Sequences used: CR, BS, CR LF at a row's end; ESC [ n A, B, C, D (rows up
// and down, columns right and left); ESC [ K (erase to the end of the row);
// ESC [ J (erase to the end of the screen, once the answer has lost rows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/characters.h"
#include "world.h"

class AnswerView {
 public:
  // startColumn: the columns already used on the prompt's row, after the
  // prompt (0 to the row's width); terminalColumns: the terminal's width, 0
  // when it is not known; charset: what the terminal shows characters in.
  AnswerView(int startColumn, int terminalColumns, Charset charset);

  // The bytes that bring the screen from what it shows now to `text` with
  // the cursor before the byte `cursor` (text.size(): after the last one).
  std::string update(const std::string& text, size_t cursor);

  // The column after the last character of what is shown, on its row; a
  // full row counts as its whole width.
  int endColumn() const;

 private:
  struct Place {
    int row = 0;     // rows below the prompt's row
    int column = 0;  // 0 to width_; width_ is just past a full row
    bool operator==(const Place&) const = default;
  };
  // One unit of the answer as it is drawn.
  struct Cell {
    size_t byte = 0;    // where it starts in the text
    size_t length = 0;  // its bytes in the text
    Place place;
    int columns = 1;
  };
  struct Layout {
    std::string text;
    std::vector<Cell> cells;
    Place end;  // where the cursor stands after the last cell
    // The unit's text: the same text is drawn the same.
    std::string_view textOf(const Cell& cell) const { return std::string_view(text).substr(cell.byte, cell.length); }
  };

  Layout layOut(const std::string& text) const;
  static bool sameCell(const Layout& a, const Cell& x, const Layout& b, const Cell& y);
  void drawCell(const Layout& layout, const Cell& cell, std::string& out) const;
  Place placeOf(const Layout& layout, size_t byte) const;
  void draw(const Layout& layout, size_t from, size_t to, const Layout& before, std::string& out);
  // The column the terminal's cursor stands in for a place's column: just
  // past a row as wide as the terminal, it is held on the last one.
  int physical(int column) const;
  void moveTo(Place to, std::string& out);
  void clearBeyond(Place end, Place oldEnd, std::string& out);
  static Place after(const Cell& cell);
  static int rowEnd(const Layout& layout, size_t cells, int row);

  int width_;        // columns in a row
  int screenWidth_;  // columns of the terminal
  Charset charset_;
  Place start_;     // where the answer begins
  Layout shown_;    // what the screen shows now
  Place cursor_;    // where the terminal's cursor stands now (physical() gives its real column)
  // The terminal's last column was just written: it holds the cursor on it
  // until the next character, and terminals differ on where a relative
  // move from there lands.
  bool pendingWrap_ = false;
};
