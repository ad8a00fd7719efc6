#include "console/line_editor.h"

namespace {

bool putCharacter(LineEditor& e, char c) {
  if (!e.insert && e.cursor < e.text.size()) {
    e.text[e.cursor++] = c;
    return true;
  }
  if (e.text.size() >= kMaxAnswerLength) return false;
  e.text.insert(e.cursor++, 1, c);
  return true;
}

}  // namespace

bool LineEditor::apply(const Key& key) {
  switch (key.code) {
    case KeyCode::kChar:
      return putCharacter(*this, static_cast<char>(key.ch));
    case KeyCode::kBackspace:
      if (cursor > 0) text.erase(--cursor, 1);
      return true;
    case KeyCode::kDelete:
      if (cursor < text.size()) text.erase(cursor, 1);
      return true;
    case KeyCode::kEscape:
      text.clear();
      cursor = 0;
      return true;
    case KeyCode::kLeft:
      if (cursor > 0) --cursor;
      return true;
    case KeyCode::kRight:
      if (cursor < text.size()) {
        ++cursor;
        return true;
      }
      // Right at the end of the line adds a blank.
      if (text.size() >= kMaxAnswerLength) return false;
      text += ' ';
      ++cursor;
      return true;
    case KeyCode::kHome:
      cursor = 0;
      return true;
    case KeyCode::kEnd:
      cursor = text.size();
      return true;
    case KeyCode::kInsert:
      insert = !insert;
      return true;
    case KeyCode::kEnter:
    case KeyCode::kBreak:
    case KeyCode::kSuspend:
    case KeyCode::kUnhandled:
      break;
  }
  return false;
}
