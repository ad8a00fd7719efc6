// Turns the bytes a terminal sends into the keys of the line editor.
//
// Answers from a terminal (the keys a visitor types):
//   printable characters: bytes, or on a UTF-8 terminal one code point in
//     strict UTF-8; a broken sequence and a C1 control (U+0080 to U+009F,
//     or bytes 0x80 to 0x9F on a terminal of one byte per character) are
//     refused keys
//   CR (with an LF or NUL right after it), LF    Enter
//   BS, DEL                                      Backspace
//   Ctrl-C, Ctrl-Z                               break, suspend
//   Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F               Home, End, Left, Right
//   Ctrl-D                                       Delete
//   Ctrl-K, Ctrl-U                               erase to the end, to the start
//   Ctrl-W, ESC BS, ESC DEL                      erase the word before the cursor
//   ESC b, ESC f (either case)                   word left, word right
//   ESC [ C / D, ESC O C / D                     Right, Left
//   ESC [ 1 ; 5 C / D, ESC [ 1 ; 3 C / D         word right, word left (Ctrl, Alt)
//   ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~       Home
//   ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~       End
//   ESC [ 2 ~                                    Ins
//   ESC [ 3 ~                                    Delete
//   ESC alone (nothing within kEscapeWaitMs)     Esc
//   ESC and any other printable character        an Alt key the editor has no use for
// What terminals send unasked is swallowed whole, none of its bytes reaching
// an answer: mouse reports (ESC [ M and three bytes; ESC [ < ... M or m),
// focus events (ESC [ I, ESC [ O), bracketed-paste markers (ESC [ 200 ~,
// ESC [ 201 ~), and OSC, DCS, APC and PM strings (ESC ], ESC P, ESC _, ESC ^)
// up to BEL or ST (ESC \). A string also ends at CAN or SUB, at CR (which is
// then Enter), after kSequenceWaitMs of silence or after kLongestString
// bytes, so that a broken one never swallows the answers.
// Any other sequence (Up, Down, the Linux console's F1 to F5 as ESC [ [ A to
// ESC [ [ E, ...) is read through to its end and is a key the editor has no
// use for.
//
// Answers from a file or a pipe are taken byte by byte as they always were:
// CR or LF ends one, every byte from 32 on but 127 is a character, Esc and
// the cursor keys keep their meaning, any other control byte is refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/characters.h"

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
  kWordLeft,
  kWordRight,
  kEraseToEnd,
  kEraseToStart,
  kEraseWordBefore,
  kBreak,      // Ctrl-C
  kSuspend,    // Ctrl-Z
  kUnhandled,  // a control byte, sequence or Alt key the editor has no use for
};

struct Key {
  KeyCode code = KeyCode::kUnhandled;
  std::string text;  // the character's bytes, for kChar

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // `fromTerminal`: the keys of a visitor at a terminal that speaks
  // `charset`; otherwise answers from a file or a pipe, byte by byte.
  KeyDecoder(bool fromTerminal, Charset charset) : fromTerminal_(fromTerminal), charset_(charset) {}

  // Feeds one byte and appends the keys it completes.
  void feed(unsigned char byte, std::vector<Key>& keys);
  // No byte came within the wait that waitingMs() asked for: an Esc with
  // nothing behind it is the Esc key, and whatever else is half read is
  // dropped (a refused key, or nothing for what terminals send unasked).
  void timeOut(std::vector<Key>& keys);
  // How long the reader should wait for the next byte before calling
  // timeOut(), or -1 when no key is half read.
  int waitingMs() const;

 private:
  enum class State {
    kPlain,
    kAfterCr,
    kAfterLf,
    kAfterEsc,
    kInCsi,
    kInSs3,
    kInLinuxFunctionKey,
    kInMouseReport,  // the three bytes after ESC [ M
    kInString,       // OSC, DCS, APC or PM
    kInStringEsc,    // an ESC in such a string: ST if a backslash follows
    kInCharacter,    // the rest of a UTF-8 sequence
  };
  // Takes the byte as the next of a key begun before it; false when the
  // byte begins a key of its own, which startKey() then reads.
  bool continueKey(unsigned char byte, std::vector<Key>& keys);
  bool continueEscape(unsigned char byte, std::vector<Key>& keys);
  bool continueCsi(unsigned char byte, std::vector<Key>& keys);
  bool continueString(unsigned char byte, std::vector<Key>& keys);
  bool continueCharacter(unsigned char byte, std::vector<Key>& keys);
  void startKey(unsigned char byte, std::vector<Key>& keys);
  void startCharacter(unsigned char byte, std::vector<Key>& keys);
  void finishCsi(unsigned char final, std::vector<Key>& keys);
  Key controlKey(unsigned char byte) const;

  const bool fromTerminal_;
  const Charset charset_;
  State state_ = State::kPlain;
  int parameters_[2] = {-1, -1};  // the first two numbers of a CSI sequence, -1 if none
  int parameterCount_ = 0;       // how many numbers have begun
  bool privateCsi_ = false;      // ESC [ < (or = > ?): a report, never a key
  bool csiHasIntermediate_ = false;
  int swallowed_ = 0;            // bytes of a terminal's string or mouse report so far
  std::string character_;        // the bytes of a UTF-8 sequence so far
  size_t characterLength_ = 0;   // the bytes its lead byte announced
  bool altCharacter_ = false;    // the character came right after an Esc: an Alt key
};

// A lone Esc is told from the start of a sequence by this wait.
constexpr int kEscapeWaitMs = 100;
// Once a sequence has begun, its remaining bytes may take this long.
constexpr int kSequenceWaitMs = 1000;
// A terminal's string longer than this is no reply any more.
constexpr int kLongestString = 4096;
