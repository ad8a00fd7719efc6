#include "console/keys.h"

namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kCtrlH = 8;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCr = 13;
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kEsc = 27;
constexpr unsigned char kDel = 127;
// A parameter beyond any key's number is only read through.
constexpr int kLargestParameter = 9999;

Key plainKey(unsigned char byte) {
  switch (byte) {
    case kCr:
    case kLf:
      return {KeyCode::kEnter};
    case kCtrlH:
    case kDel:
      return {KeyCode::kBackspace};
    case kCtrlC:
      return {KeyCode::kBreak};
    case kCtrlZ:
      return {KeyCode::kSuspend};
    default:
      break;
  }
  if (byte < 32) return {KeyCode::kUnhandled};
  return {KeyCode::kChar, byte};
}

Key letterKey(unsigned char final) {
  switch (final) {
    case 'C':
      return {KeyCode::kRight};
    case 'D':
      return {KeyCode::kLeft};
    case 'H':
      return {KeyCode::kHome};
    case 'F':
      return {KeyCode::kEnd};
    default:
      return {KeyCode::kUnhandled};
  }
}

}  // namespace

void KeyDecoder::feed(unsigned char byte, std::vector<Key>& keys) {
  if (!continueKey(byte, keys)) startKey(byte, keys);
}

bool KeyDecoder::continueKey(unsigned char byte, std::vector<Key>& keys) {
  switch (state_) {
    case State::kPlain:
      return false;
    case State::kAfterCr:
      state_ = State::kPlain;
      // A line feed or NUL right after the carriage return (CR LF from a
      // text file, CR NUL from a telnet client) belongs to that Enter.
      return byte == kLf || byte == 0;
    case State::kAfterLf:
      state_ = State::kPlain;
      // The same for CR NUL sent before the terminal was raw, when the
      // terminal still turned the CR into a line feed.
      return byte == 0;
    case State::kAfterEsc:
      return continueEscape(byte, keys);
    case State::kInSs3:
      state_ = State::kPlain;
      keys.push_back(letterKey(byte));
      return true;
    case State::kInLinuxFunctionKey:
      state_ = State::kPlain;
      keys.push_back({KeyCode::kUnhandled});
      return true;
    case State::kInCsi:
      return continueCsi(byte, keys);
  }
  return false;
}

bool KeyDecoder::continueEscape(unsigned char byte, std::vector<Key>& keys) {
  if (byte == '[') {
    state_ = State::kInCsi;
    firstParameter_ = -1;
    inFirstParameter_ = true;
    return true;
  }
  if (byte == 'O') {
    state_ = State::kInSs3;
    return true;
  }
  // Anything else: the Esc was a key of its own, and so is this byte.
  state_ = State::kPlain;
  keys.push_back({KeyCode::kEscape});
  return false;
}

bool KeyDecoder::continueCsi(unsigned char byte, std::vector<Key>& keys) {
  // ESC [ [ takes one more byte (Linux console F1 to F5); without this the
  // letter after it would land in the answer.
  if (byte == '[' && firstParameter_ < 0 && inFirstParameter_) {
    state_ = State::kInLinuxFunctionKey;
    return true;
  }
  if (byte >= '0' && byte <= '9') {
    if (inFirstParameter_) {
      firstParameter_ = (firstParameter_ < 0 ? 0 : firstParameter_ * 10) + (byte - '0');
      if (firstParameter_ > kLargestParameter) firstParameter_ = kLargestParameter;
    }
    return true;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // other parameter and intermediate bytes
    inFirstParameter_ = false;
    return true;
  }
  state_ = State::kPlain;
  if (byte >= 0x40 && byte <= 0x7E) {
    finishCsi(byte, keys);
    return true;
  }
  // A byte that cannot be part of a sequence ends it: what came so far is
  // dropped, and the byte is a key of its own.
  keys.push_back({KeyCode::kUnhandled});
  return false;
}

void KeyDecoder::startKey(unsigned char byte, std::vector<Key>& keys) {
  if (byte == kEsc) {
    state_ = State::kAfterEsc;
    return;
  }
  if (byte == kCr) state_ = State::kAfterCr;
  if (byte == kLf) state_ = State::kAfterLf;
  keys.push_back(plainKey(byte));
}

void KeyDecoder::finishCsi(unsigned char final, std::vector<Key>& keys) {
  if (final != '~') {
    keys.push_back(letterKey(final));
    return;
  }
  switch (firstParameter_) {
    case 1:
    case 7:
      keys.push_back({KeyCode::kHome});
      return;
    case 4:
    case 8:
      keys.push_back({KeyCode::kEnd});
      return;
    case 2:
      keys.push_back({KeyCode::kInsert});
      return;
    case 3:
      keys.push_back({KeyCode::kDelete});
      return;
    default:
      keys.push_back({KeyCode::kUnhandled});
      return;
  }
}

void KeyDecoder::timeOut(std::vector<Key>& keys) {
  switch (state_) {
    case State::kAfterEsc:
      keys.push_back({KeyCode::kEscape});
      break;
    case State::kInCsi:
    case State::kInSs3:
    case State::kInLinuxFunctionKey:
      keys.push_back({KeyCode::kUnhandled});
      break;
    case State::kPlain:
    case State::kAfterCr:
    case State::kAfterLf:
      break;
  }
  if (state_ != State::kAfterCr && state_ != State::kAfterLf) state_ = State::kPlain;
}

int KeyDecoder::waitingMs() const {
  switch (state_) {
    case State::kAfterEsc:
      return kEscapeWaitMs;
    case State::kInCsi:
    case State::kInSs3:
    case State::kInLinuxFunctionKey:
      return kSequenceWaitMs;
    case State::kPlain:
    case State::kAfterCr:
    case State::kAfterLf:
      break;
  }
  return -1;
}
