#include "console/row_layout.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlank = " ";

}  // namespace

void RowLayout::writeHeld(std::string& out) {
  out += blankRun_;
  out += word_;
  written_ += blanks_ + wordColumns_;
  breakHeld_ = false;
  dropBlanks();
  word_.clear();
  wordColumns_ = 0;
}

// The row ends at the held blanks, which are dropped; the word after them
// begins the next row. Blanks that start the row are dropped alone: a line
// end there would leave an empty row.
void RowLayout::breakRow(std::string& out) {
  if (written_ > 0) out += kLineEnd;
  written_ = 0;
  dropBlanks();
  writeHeld(out);
}

void RowLayout::setWidth(int width, std::string& out) {
  width_ = width;
  if (breakHeld_ && !word_.empty() && column() > width_) breakRow(out);
}

void RowLayout::put(std::string_view bytes, int columns, std::string& out) {
  if (bytes == kBlank) {
    // The word before the blank fits, or it would have broken the row: it
    // can be written, and this blank is now the row's last run of blanks.
    if (breakHeld_ && !word_.empty()) writeHeld(out);
    breakHeld_ = true;
    ++blanks_;
    blankRun_ += bytes;
    return;
  }
  if (columns == 0 && blanks_ > 0 && word_.empty()) {
    // It has nothing of the word after it to join: it goes with the
    // blanks, so that it never has them written past the row's end.
    blankRun_ += bytes;
    return;
  }
  if (columns > 0 && column() + columns > width_) {
    if (breakHeld_) breakRow(out);
    // No blank left on the row: it breaks where it is full.
    if (written_ + columns > width_) {
      out += kLineEnd;
      written_ = 0;
    }
  }
  if (breakHeld_) {
    word_ += bytes;
    wordColumns_ += columns;
  } else {
    out += bytes;
    written_ += columns;
  }
}

void RowLayout::putTyped(std::string_view bytes, int columns, std::string& out) {
  release(out);
  if (columns > 0 && written_ + columns > width_) {
    out += kLineEnd;
    written_ = 0;
  }
  out += bytes;
  written_ += columns;
}

void RowLayout::allowBreak(std::string& out) {
  // Blanks held already are such a place.
  if (breakHeld_ && word_.empty()) return;
  if (breakHeld_) writeHeld(out);
  breakHeld_ = written_ > 0;
}

bool RowLayout::blanksPassTheRow() const { return word_.empty() && blanks_ > 0 && written_ + blanks_ > width_; }

void RowLayout::dropBlanks() {
  blanks_ = 0;
  blankRun_.clear();
}

void RowLayout::endLine(std::string& out) {
  if (blanksPassTheRow()) dropBlanks();
  writeHeld(out);
  out += kLineEnd;
  written_ = 0;
}

void RowLayout::release(std::string& out) {
  if (blanksPassTheRow()) {
    dropBlanks();
    breakHeld_ = false;
    out += kLineEnd;
    written_ = 0;
    return;
  }
  writeHeld(out);
}

void RowLayout::resumeAt(int column) {
  written_ = column;
  breakHeld_ = false;
  dropBlanks();
  word_.clear();
  wordColumns_ = 0;
}
