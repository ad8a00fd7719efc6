// A tiny terminal screen for tests: a grid of width x height cells fed with
// the bytes a program writes, so a test can look at the rows shown and the
// cursor instead of at escape sequences.
//
// Understood, as xterm does them:
//   printable characters with auto-wrap: bytes from 32 on (127 excepted),
//     read as UTF-8; a character written in the last column leaves the
//     cursor there with a wrap pending, and the next one first goes to
//     column 0 of the next row. The few wide and zero-width characters the
//     tests use are listed here by hand (kWide, kZeroWidth); a wide one
//     that does not fit in the row goes to the next one first
//   CR (to column 0), LF (down one row, scrolling at the bottom), BS (left
//     one column), BEL (counted)
//   ESC [ n A, B, C, D (up, down, right, left, stopping at the screen's
//     edges); n missing or 0 means 1
//   ESC [ J, ESC [ 0 J (erase from the cursor to the end of the screen)
//   ESC [ K, ESC [ 0 K (erase from the cursor to the end of the row)
// Every cursor movement cancels a pending wrap. Anything else is kept in
// `unknown` so that a test can insist there was none; so is a byte that
// starts no UTF-8 character.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

class Screen {
 public:
  Screen(int width, int height)
      : width_(width),
        height_(height),
        cells_(static_cast<size_t>(height), std::vector<std::string>(static_cast<size_t>(width), " ")) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) feedByte(static_cast<unsigned char>(c));
  }

  // Row r as shown, trailing blanks removed.
  std::string row(int r) const {
    std::string text;
    for (const std::string& cell : cells_.at(static_cast<size_t>(r))) text += cell;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> all;
    for (int r = 0; r < height_; ++r) all.push_back(row(r));
    return all;
  }

  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool wrapPending() const { return wrapPending_; }

  int bells = 0;
  int scrolled = 0;     // rows that went off the top
  std::string unknown;  // bytes and sequences not understood

 private:
  enum class State { kText, kEsc, kCsi };

  // The characters the tests draw that take other than one column.
  static int columnsOf(const std::string& character) {
    static const char* const kWide[] = {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE6\x96\x87", "\xEF\xBC\xA1",
                                        "\xF0\x9F\x98\x80", "\xF0\x9F\x91\xA8", "\xF0\x9F\x91\xA9",
                                        "\xF0\x9F\x91\xA7"};
    static const char* const kZeroWidth[] = {"\xCC\x81", "\xE2\x80\x8D", "\xEF\xB8\x8F"};
    for (const char* wide : kWide) {
      if (character == wide) return 2;
    }
    for (const char* zero : kZeroWidth) {
      if (character == zero) return 0;
    }
    return 1;
  }

  void feedByte(unsigned char b) {
    switch (state_) {
      case State::kEsc:
        if (b == '[') {
          state_ = State::kCsi;
          parameters_.clear();
        } else {
          state_ = State::kText;
          unknown += "\x1b";
          unknown += static_cast<char>(b);
        }
        return;
      case State::kCsi:
        if (b >= 0x20 && b <= 0x3F) {
          parameters_ += static_cast<char>(b);
          return;
        }
        state_ = State::kText;
        doCsi(b);
        return;
      case State::kText:
        break;
    }
    if (!character_.empty()) {
      if ((b & 0xC0) == 0x80) {
        character_ += static_cast<char>(b);
        if (character_.size() == characterLength_) {
          put(character_);
          character_.clear();
        }
        return;
      }
      unknown += character_;
      character_.clear();
    }
    if (b == 0x1b) {
      state_ = State::kEsc;
    } else if (b == '\r') {
      column_ = 0;
      wrapPending_ = false;
    } else if (b == '\n') {
      lineFeed();
      wrapPending_ = false;
    } else if (b == '\b') {
      column_ = std::max(0, column_ - 1);
      wrapPending_ = false;
    } else if (b == '\a') {
      ++bells;
    } else if (b < 32 || b == 127) {
      unknown += static_cast<char>(b);
    } else if (b < 0x80) {
      put(std::string(1, static_cast<char>(b)));
    } else {
      characterLength_ = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      if (characterLength_ == 0) {
        unknown += static_cast<char>(b);
      } else {
        character_ = std::string(1, static_cast<char>(b));
      }
    }
  }

  void put(const std::string& character) {
    int columns = columnsOf(character);
    if (columns == 0) {
      // Joins the character before the cursor.
      int at = wrapPending_ ? column_ : std::max(0, column_ - 1);
      cells_[static_cast<size_t>(row_)][static_cast<size_t>(at)] += character;
      return;
    }
    if (wrapPending_ || column_ + columns > width_) {
      column_ = 0;
      lineFeed();
      wrapPending_ = false;
    }
    auto& line = cells_[static_cast<size_t>(row_)];
    line[static_cast<size_t>(column_)] = character;
    if (columns == 2) line[static_cast<size_t>(column_ + 1)] = "";
    if (column_ + columns == width_) {
      column_ = width_ - 1;
      wrapPending_ = true;
    } else {
      column_ += columns;
    }
  }

  void lineFeed() {
    if (row_ < height_ - 1) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.push_back(std::vector<std::string>(static_cast<size_t>(width_), " "));
    ++scrolled;
  }

  void erase(int row, int from) {
    auto& line = cells_[static_cast<size_t>(row)];
    for (int c = from; c < width_; ++c) line[static_cast<size_t>(c)] = " ";
  }

  void doCsi(unsigned char final) {
    bool plainNumber = parameters_.find_first_not_of("0123456789") == std::string::npos;
    int n = plainNumber && !parameters_.empty() ? std::stoi(parameters_) : 0;
    bool eraseForward = parameters_.empty() || parameters_ == "0";
    if (n == 0) n = 1;
    if (plainNumber && final == 'A') {
      row_ = std::max(0, row_ - n);
    } else if (plainNumber && final == 'B') {
      row_ = std::min(height_ - 1, row_ + n);
    } else if (plainNumber && final == 'C') {
      column_ = std::min(width_ - 1, column_ + n);
    } else if (plainNumber && final == 'D') {
      column_ = std::max(0, column_ - n);
    } else if (final == 'J' && eraseForward) {
      erase(row_, column_);
      for (int r = row_ + 1; r < height_; ++r) erase(r, 0);
    } else if (final == 'K' && eraseForward) {
      erase(row_, column_);
    } else {
      unknown += "\x1b[" + parameters_ + static_cast<char>(final);
      return;
    }
    wrapPending_ = false;
  }

  int width_;
  int height_;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0;
  int column_ = 0;
  bool wrapPending_ = false;
  State state_ = State::kText;
  std::string parameters_;
  std::string character_;  // a UTF-8 character being read
  size_t characterLength_ = 0;
};
