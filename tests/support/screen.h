// A tiny terminal screen for tests: a grid of width x height cells fed with
// the bytes a program writes, so a test can look at the rows shown and the
// cursor instead of at escape sequences.
//
// Understood, as xterm does them:
//   printable bytes (32 and above, 127 excepted) with auto-wrap: a character
//     written in the last column leaves the cursor there with a wrap pending;
//     the next printable byte first goes to column 0 of the next row
//   CR (to column 0), LF (down one row, scrolling at the bottom), BEL (counted)
//   ESC [ n A, ESC [ n B (up, down; stopping at the top and bottom row)
//   ESC [ n C (right, stopping at the last column); n missing or 0 means 1
//   ESC [ J, ESC [ 0 J (erase from the cursor to the end of the screen)
// Every cursor movement cancels a pending wrap. Anything else is kept in
// `unknown` so that a test can insist there was none.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

class Screen {
 public:
  Screen(int width, int height)
      : width_(width), height_(height), cells_(static_cast<size_t>(height), std::string(width, ' ')) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) feedByte(static_cast<unsigned char>(c));
  }

  // Row r as shown, trailing blanks removed.
  std::string row(int r) const {
    std::string text = cells_.at(static_cast<size_t>(r));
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
    if (b == 0x1b) {
      state_ = State::kEsc;
    } else if (b == '\r') {
      column_ = 0;
      wrapPending_ = false;
    } else if (b == '\n') {
      lineFeed();
      wrapPending_ = false;
    } else if (b == '\a') {
      ++bells;
    } else if (b < 32 || b == 127) {
      unknown += static_cast<char>(b);
    } else {
      put(static_cast<char>(b));
    }
  }

  void put(char c) {
    if (wrapPending_) {
      column_ = 0;
      lineFeed();
      wrapPending_ = false;
    }
    cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = c;
    if (column_ == width_ - 1) {
      wrapPending_ = true;
    } else {
      ++column_;
    }
  }

  void lineFeed() {
    if (row_ < height_ - 1) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.push_back(std::string(static_cast<size_t>(width_), ' '));
    ++scrolled;
  }

  void doCsi(unsigned char final) {
    bool plainNumber = parameters_.find_first_not_of("0123456789") == std::string::npos;
    int n = plainNumber && !parameters_.empty() ? std::stoi(parameters_) : 0;
    if (n == 0) n = 1;
    if (plainNumber && final == 'A') {
      row_ = std::max(0, row_ - n);
    } else if (plainNumber && final == 'B') {
      row_ = std::min(height_ - 1, row_ + n);
    } else if (plainNumber && final == 'C') {
      column_ = std::min(width_ - 1, column_ + n);
    } else if (final == 'J' && (parameters_.empty() || parameters_ == "0")) {
      std::string& line = cells_[static_cast<size_t>(row_)];
      line.replace(static_cast<size_t>(column_), std::string::npos,
                   static_cast<size_t>(width_ - column_), ' ');
      for (int r = row_ + 1; r < height_; ++r) cells_[static_cast<size_t>(r)].assign(static_cast<size_t>(width_), ' ');
    } else {
      unknown += "\x1b[" + parameters_ + static_cast<char>(final);
      return;
    }
    wrapPending_ = false;
  }

  int width_;
  int height_;
  std::vector<std::string> cells_;
  int row_ = 0;
  int column_ = 0;
  bool wrapPending_ = false;
  State state_ = State::kText;
  std::string parameters_;
};
