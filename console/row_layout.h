// Lays the console's lines out in the rows of a terminal narrower than the
// 80-column line, breaking a row between words instead of leaving the
// terminal to wrap it wherever it ends.
//
// A word is a run of characters other than the blank; a zero-width
// character that follows blanks belongs to them (dropped with them where
// the row breaks, written only where they fit). When a character
// would pass the row's last column, the row breaks at its last run of
// blanks: those blanks are not written, a line end takes their place and
// the word after them starts the next row (blanks that start the row are
// just dropped, so that no row is left empty). A row with no blank breaks
// where it is full; a wide character that would start in the last column
// goes to the next row. Deciding that takes the row's last run of blanks
// and the word after it, so those are held until the row ends, a blank
// follows the word, or release() writes them out before the program waits.
//
// Only the characters are laid out here: the console keeps the 80-column
// line and says where its line ends fall.
#pragma once

#include <string>
#include <string_view>

class RowLayout {
 public:
  explicit RowLayout(int width) : width_(width) {}

  int width() const { return width_; }
  // From the next character on. What is held is not on the screen yet: a
  // word held that no longer fits the row goes to the next one now.
  void setWidth(int width, std::string& out);

  // One character of the program's own text, its bytes as the terminal is
  // to get them and the columns it takes (0 for one that joins the one
  // before it). Whatever can be written is appended to `out`.
  void put(std::string_view bytes, int columns, std::string& out);
  // One character of an answer as it was typed: it goes where the cursor
  // stands and wraps at the row's end, between words or not.
  void putTyped(std::string_view bytes, int columns, std::string& out);
  // The row may break here though no blank stands here: text that follows
  // an answer already on the screen goes whole to the next row.
  void allowBreak(std::string& out);
  // The line ends: what is held is written, blanks that would pass the row
  // excepted, and then the line end, one only, even after a full row.
  void endLine(std::string& out);
  // Writes what is held, so that it shows. A run of blanks that would
  // start a row is dropped instead and the row ended, so that the cursor
  // stands at the next row's first column.
  void release(std::string& out);
  // Another has drawn on the row (the answer's view): it goes on from
  // `column`, with nothing held.
  void resumeAt(int column);

  // The row's column after everything put so far, what is held included.
  int column() const { return written_ + blanks_ + wordColumns_; }

 private:
  bool blanksPassTheRow() const;
  void writeHeld(std::string& out);
  void breakRow(std::string& out);
  void dropBlanks();

  int width_;
  int written_ = 0;         // columns of the row already written out
  bool breakHeld_ = false;  // a place to break the row at is held
  int blanks_ = 0;          // the blanks held there, not yet written
  std::string blankRun_;    // their bytes, with the zero-width characters among them
  std::string word_;        // the word after them, not yet written
  int wordColumns_ = 0;
};
