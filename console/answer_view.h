// Draws the answer being typed on a terminal: the text after the prompt,
// wrapped at kConsoleWidth by the program itself (so a wider terminal shows
// the same layout), and the cursor placed within it.
//
// Sequences used: CR; ESC [ n A and ESC [ n B (rows up and down);
// ESC [ n C (columns right); ESC [ J (erase to the end of the screen).
#pragma once

#include <cstddef>
#include <string>

#include "world.h"

class AnswerView {
 public:
  // startColumn: the columns already used on the line, after the prompt
  // (0 to kConsoleWidth).
  explicit AnswerView(int startColumn);

  // The bytes that bring the screen from what it shows now to `text` with
  // the cursor before character `cursor` (text.size(): after the last one).
  std::string update(const std::string& text, size_t cursor);

  // The console column after the last character of what is shown, where a
  // full line counts as kConsoleWidth.
  int endColumn() const;

 private:
  struct Place {
    int row;     // rows below the prompt's row
    int column;  // 0 to kConsoleWidth; kConsoleWidth is just past a full row
  };
  // Where the cursor stands before character `index` of a text of `length`.
  Place placeOf(size_t index, size_t length) const;
  void moveTo(Place to, std::string& out);
  void writeFrom(const std::string& text, size_t from, std::string& out);

  int start_;          // the console column the answer starts in, after the prompt
  std::string shown_;  // the answer as the screen shows it now
  Place cursor_;       // where the terminal's cursor stands now
};
