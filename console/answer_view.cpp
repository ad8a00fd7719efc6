#include "console/answer_view.h"

AnswerView::AnswerView(int startColumn) : start_(startColumn), cursor_(placeOf(0, 0)) {}

AnswerView::Place AnswerView::placeOf(size_t index, size_t length) const {
  int p = start_ + static_cast<int>(index);
  // After the last character of a row that is exactly full the cursor stays
  // at the end of that row; the next character written starts the next row.
  if (index == length && p > 0 && p % kConsoleWidth == 0) {
    return {p / kConsoleWidth - 1, kConsoleWidth};
  }
  return {p / kConsoleWidth, p % kConsoleWidth};
}

void AnswerView::moveTo(Place to, std::string& out) {
  if (to.row == cursor_.row && to.column == cursor_.column) return;
  if (to.row < cursor_.row) out += "\x1b[" + std::to_string(cursor_.row - to.row) + "A";
  if (to.row > cursor_.row) out += "\x1b[" + std::to_string(to.row - cursor_.row) + "B";
  out += '\r';
  if (to.column > 0) out += "\x1b[" + std::to_string(to.column) + "C";
  cursor_ = to;
}

void AnswerView::writeFrom(const std::string& text, size_t from, std::string& out) {
  for (size_t i = from; i < text.size(); ++i) {
    int p = start_ + static_cast<int>(i);
    if (p > 0 && p % kConsoleWidth == 0) out += "\r\n";
    out += text[i];
  }
  cursor_ = placeOf(text.size(), text.size());
}

std::string AnswerView::update(const std::string& text, size_t cursor) {
  std::string out;
  bool onlyAppended = text.size() >= shown_.size() && text.compare(0, shown_.size(), shown_) == 0;
  bool cursorAtShownEnd = cursor_.row == placeOf(shown_.size(), shown_.size()).row &&
                          cursor_.column == placeOf(shown_.size(), shown_.size()).column;
  if (text == shown_) {
    // Only the cursor moves.
  } else if (onlyAppended && cursorAtShownEnd) {
    // Typing at the end of the line, the common case and that of a paste.
    writeFrom(text, shown_.size(), out);
  } else {
    moveTo(placeOf(0, 0), out);
    out += "\x1b[J";
    writeFrom(text, 0, out);
  }
  shown_ = text;
  moveTo(placeOf(cursor, text.size()), out);
  return out;
}

int AnswerView::endColumn() const {
  Place end = placeOf(shown_.size(), shown_.size());
  return end.column;
}
