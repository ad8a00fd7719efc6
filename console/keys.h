// Turns the bytes a terminal sends into the keys of the line editor.
//
// Sequences understood (xterm, VT100 and the Linux console):
//   ESC [ C / D and ESC O C / D                    Right, Left
//   ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~         Home
//   ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~         End
//   ESC [ 2 ~                                      Ins
//   ESC [ 3 ~                                      Delete
// Up and Down, and the Linux console's F1 to F5 (ESC [ [ A to ESC [ [ E),
// are read through like any other key the editor has no use for.
// Modifier parameters (ESC [ 1 ; 5 C) are ignored. Any other sequence is read
// through to its final byte and reported as an unhandled key, so none of its
// bytes ever land in an answer.
#pragma once

#include <vector>

enum class KeyCode {
  kChar,
  kEnter,
  kBackspace,
  kEscape,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kBreak,      // Ctrl-C
  kSuspend,    // Ctrl-Z
  kUnhandled,  // a control byte or sequence the editor has no use for
};

struct Key {
  KeyCode code = KeyCode::kUnhandled;
  unsigned char ch = 0;  // the character, for kChar

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // Feeds one byte and appends the keys it completes.
  void feed(unsigned char byte, std::vector<Key>& keys);
  // No byte came within the wait that waitingMs() asked for: an Esc with
  // nothing behind it is the Esc key, and a sequence cut short is dropped.
  void timeOut(std::vector<Key>& keys);
  // How long the reader should wait for the next byte before calling
  // timeOut(), or -1 when no key is half read.
  int waitingMs() const;

 private:
  enum class State { kPlain, kAfterCr, kAfterLf, kAfterEsc, kInCsi, kInSs3, kInLinuxFunctionKey };
  // Takes the byte as the next of a key begun before it; false when the
  // byte begins a key of its own, which startKey() then reads.
  bool continueKey(unsigned char byte, std::vector<Key>& keys);
  bool continueEscape(unsigned char byte, std::vector<Key>& keys);
  bool continueCsi(unsigned char byte, std::vector<Key>& keys);
  void startKey(unsigned char byte, std::vector<Key>& keys);
  void finishCsi(unsigned char final, std::vector<Key>& keys);

  State state_ = State::kPlain;
  int firstParameter_ = -1;  // the first number of a CSI sequence, -1 if none
  bool inFirstParameter_ = true;
};

// A lone Esc is told from the start of a sequence by this wait.
constexpr int kEscapeWaitMs = 100;
// Once a sequence has begun, its remaining bytes may take this long.
constexpr int kSequenceWaitMs = 1000;
