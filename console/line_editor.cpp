#include "console/line_editor.h"

namespace {

bool isBlank(const LineEditor& e, size_t at) { return e.text[at] == ' '; }

size_t next(const LineEditor& e, size_t at) { return nextUnit(e.text, at, e.units); }
size_t previous(const LineEditor& e, size_t at) { return previousUnit(e.text, at, e.units); }

bool putCharacter(LineEditor& e, const std::string& character) {
  if (e.units == Charset::kUtf8) {
    CodePoint point = decodeUtf8(character, 0);
    int columns = point.value == kNotACodePoint ? -1 : codePointWidth(point.value);
    if (columns < 0) return false;
    if (columns == 0) {
      // A zero-width code point joins the character before the cursor; with
      // none before it, there is nothing for it to join.
      if (e.cursor == 0 || e.text.size() + character.size() > kMaxAnswerLength) return false;
      e.text.insert(e.cursor, character);
      e.cursor += character.size();
      return true;
    }
  }
  size_t replaced = 0;
  if (!e.insert && e.cursor < e.text.size()) replaced = next(e, e.cursor) - e.cursor;
  // The limit is in bytes; a character that does not fit is refused whole.
  if (e.text.size() - replaced + character.size() > kMaxAnswerLength) return false;
  e.text.replace(e.cursor, replaced, character);
  e.cursor += character.size();
  return true;
}

void erase(LineEditor& e, size_t from, size_t to) {
  e.text.erase(from, to - from);
  e.cursor = from;
}

// The start of the word before the cursor, blanks between them included.
size_t startOfWordBefore(const LineEditor& e) {
  size_t at = e.cursor;
  while (at > 0 && isBlank(e, previous(e, at))) at = previous(e, at);
  while (at > 0 && !isBlank(e, previous(e, at))) at = previous(e, at);
  return at;
}

// The end of the word after the cursor, blanks before it included.
size_t endOfWordAfter(const LineEditor& e) {
  size_t at = e.cursor;
  while (at < e.text.size() && isBlank(e, at)) at = next(e, at);
  while (at < e.text.size() && !isBlank(e, at)) at = next(e, at);
  return at;
}

}  // namespace

bool LineEditor::apply(const Key& key) {
  switch (key.code) {
    case KeyCode::kChar:
      return putCharacter(*this, key.text);
    case KeyCode::kBackspace:
      if (cursor > 0) erase(*this, previous(*this, cursor), cursor);
      return true;
    case KeyCode::kDelete:
      if (cursor < text.size()) erase(*this, cursor, next(*this, cursor));
      return true;
    case KeyCode::kEscape:
      text.clear();
      cursor = 0;
      return true;
    case KeyCode::kLeft:
      cursor = previous(*this, cursor);
      return true;
    case KeyCode::kRight:
      if (cursor < text.size()) {
        cursor = next(*this, cursor);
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
    case KeyCode::kWordLeft:
      cursor = startOfWordBefore(*this);
      return true;
    case KeyCode::kWordRight:
      cursor = endOfWordAfter(*this);
      return true;
    case KeyCode::kEraseToEnd:
      text.erase(cursor);
      return true;
    case KeyCode::kEraseToStart:
      erase(*this, 0, cursor);
      return true;
    case KeyCode::kEraseWordBefore:
      erase(*this, startOfWordBefore(*this), cursor);
      return true;
    case KeyCode::kEnter:
    case KeyCode::kBreak:
    case KeyCode::kSuspend:
    case KeyCode::kUnhandled:
      break;
  }
  return false;
}
