#include "console/answer_view.h"

#include <algorithm>

namespace {

constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kRowEnd = "\r\n";
constexpr std::string_view kEraseRow = "\x1b[K";
constexpr std::string_view kEraseBelow = "\x1b[J";
// Up to this many columns left, BS is no longer than ESC [ n D.
constexpr int kLongestBackspaces = 3;

std::string sequence(int n, char final) {
  return std::string(kCsi) + (n == 1 ? "" : std::to_string(n)) + final;
}

}  // namespace

AnswerView::AnswerView(int startColumn, int terminalColumns, Charset charset)
    : width_(terminalColumns > 0 && terminalColumns < kConsoleWidth ? terminalColumns : kConsoleWidth),
      screenWidth_(terminalColumns > 0 ? terminalColumns : kConsoleWidth),
      charset_(charset) {
  start_ = {0, startColumn};
  cursor_ = start_;
  pendingWrap_ = startColumn == screenWidth_;
  shown_.end = start_;
}

AnswerView::Layout AnswerView::layOut(const std::string& text) const {
  Layout layout;
  layout.text = text;
  layout.cells.reserve(text.size());
  Place at = start_;
  for (size_t byte = 0; byte < text.size();) {
    size_t end = nextUnit(text, byte, charset_);
    // A unit's width is that of its first code point; the zero-width ones
    // after it are drawn with it.
    Cell cell{byte, end - byte, {}, shownCharacterAt(text, byte, charset_).columns};
    if (cell.columns > 0 && at.column + cell.columns > width_) at = {at.row + 1, 0};
    cell.place = at;
    at.column += cell.columns;
    layout.cells.push_back(cell);
    byte = end;
  }
  layout.end = at;
  return layout;
}

bool AnswerView::sameCell(const Layout& a, const Cell& x, const Layout& b, const Cell& y) {
  return x.place == y.place && x.columns == y.columns && a.textOf(x) == b.textOf(y);
}

void AnswerView::drawCell(const Layout& layout, const Cell& cell, std::string& out) const {
  std::string_view unit = layout.textOf(cell);
  for (size_t k = 0; k < unit.size();) {
    ShownCharacter shown = shownCharacterAt(unit, k, charset_);
    if (shown.replaced) {
      out += '?';
    } else {
      out.append(unit.substr(k, shown.length));
    }
    k += shown.length;
  }
}

AnswerView::Place AnswerView::placeOf(const Layout& layout, size_t byte) const {
  for (const Cell& cell : layout.cells) {
    if (cell.byte == byte) return cell.place;
  }
  return layout.end;
}

int AnswerView::physical(int column) const { return std::min(column, screenWidth_ - 1); }

void AnswerView::moveTo(Place to, std::string& out) {
  if (to == cursor_) return;
  int from = physical(cursor_.column);
  int column = physical(to.column);
  if (to.row < cursor_.row) out += sequence(cursor_.row - to.row, 'A');
  if (to.row > cursor_.row) out += sequence(to.row - cursor_.row, 'B');
  int left = from - column;
  if (pendingWrap_) {
    // Terminals disagree on relative moves from a full row's end; from the
    // row's start all agree.
    out += '\r';
    if (column > 0) out += sequence(column, 'C');
  } else if (left > 0 && left <= kLongestBackspaces) {
    out.append(static_cast<size_t>(left), '\b');
  } else if (column == 0 && left > 0) {
    out += '\r';
  } else if (left > 0) {
    out += sequence(left, 'D');
  } else if (left < 0) {
    out += sequence(-left, 'C');
  }
  cursor_ = to;
  pendingWrap_ = false;
}

void AnswerView::draw(const Layout& layout, size_t from, size_t to, const Layout& before, std::string& out) {
  for (size_t i = from; i < to; ++i) {
    const Cell& cell = layout.cells[i];
    if (cell.place.row > cursor_.row) {
      // The row is done: whatever stood in the columns it leaves free is
      // cleared, and the line end is the program's own (so that it scrolls
      // the screen at its bottom, which no cursor move does).
      bool dirty = cursor_.row < before.end.row ||
                   (cursor_.row == before.end.row && cursor_.column < before.end.column);
      if (cursor_.column < width_ && dirty) out += kEraseRow;
      out += kRowEnd;
      cursor_ = {cursor_.row + 1, 0};
      pendingWrap_ = false;
    }
    drawCell(layout, cell, out);
    if (cell.columns > 0) {
      cursor_ = {cell.place.row, cell.place.column + cell.columns};
      pendingWrap_ = cursor_.column == screenWidth_;
    }
  }
}

void AnswerView::clearBeyond(Place end, Place oldEnd, std::string& out) {
  if (oldEnd.row < end.row || (oldEnd.row == end.row && oldEnd.column <= end.column)) return;
  // The answer got shorter: what stood beyond its new end goes. After a
  // full row that is from the next row on, or the row's last character
  // would go with it.
  Place from = end.column == width_ ? Place{end.row + 1, 0} : end;
  if (from.row == cursor_.row + 1 && cursor_.column == width_) {
    out += kRowEnd;
    cursor_ = from;
    pendingWrap_ = false;
  } else {
    moveTo(from, out);
  }
  out += oldEnd.row > from.row ? kEraseBelow : kEraseRow;
}

// The column after the last of the first `cells` cells that stands on `row`.
int AnswerView::rowEnd(const Layout& layout, size_t cells, int row) {
  for (size_t i = cells; i-- > 0;) {
    const Cell& cell = layout.cells[i];
    if (cell.place.row < row) break;
    if (cell.place.row == row) return after(cell).column;
  }
  return 0;
}

// Where the cursor stands once `cell` has been drawn.
AnswerView::Place AnswerView::after(const Cell& cell) { return {cell.place.row, cell.place.column + cell.columns}; }

std::string AnswerView::update(const std::string& text, size_t cursor) {
  std::string out;
  Layout next = layOut(text);
  const std::vector<Cell>& was = shown_.cells;
  const std::vector<Cell>& now = next.cells;
  // What the screen shows already: the cells before the first change, and
  // those after the last change that stand where they stood.
  size_t same = 0;
  while (same < was.size() && same < now.size() && sameCell(shown_, was[same], next, now[same])) ++same;
  size_t tail = 0;
  while (tail < was.size() - same && tail < now.size() - same &&
         sameCell(shown_, was[was.size() - 1 - tail], next, now[now.size() - 1 - tail])) {
    ++tail;
  }
  if (same < was.size() || same < now.size()) {
    // Drawing goes on from the end of the last cell that stays, so that a
    // new row is begun by a line end of the program's own.
    moveTo(same == 0 ? start_ : after(now[same - 1]), out);
    if (tail > 0 && same < now.size() - tail) {
      // Overwritten in place: only the cells that changed. Where the cells
      // that stay begin a later row, the row drawn last ends here, and what
      // stood past its new end (a wide character that moved on left its
      // column empty) goes.
      draw(next, same, now.size() - tail, shown_, out);
      if (now[now.size() - tail].place.row > cursor_.row &&
          rowEnd(shown_, was.size() - tail, cursor_.row) > cursor_.column) {
        out += kEraseRow;
      }
    } else {
      draw(next, same, now.size(), shown_, out);
      clearBeyond(next.end, shown_.end, out);
    }
  }
  shown_ = std::move(next);
  moveTo(placeOf(shown_, cursor), out);
  return out;
}

int AnswerView::endColumn() const { return shown_.end.column; }
