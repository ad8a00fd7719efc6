#include "console/keys.h"

namespace {

constexpr unsigned char kCtrlA = 1;
constexpr unsigned char kCtrlB = 2;
constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kCtrlD = 4;
constexpr unsigned char kCtrlE = 5;
constexpr unsigned char kCtrlF = 6;
constexpr unsigned char kBel = 7;
constexpr unsigned char kCtrlH = 8;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCtrlK = 11;
constexpr unsigned char kCr = 13;
constexpr unsigned char kCtrlU = 21;
constexpr unsigned char kCtrlW = 23;
constexpr unsigned char kCan = 24;
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kEsc = 27;
constexpr unsigned char kDel = 127;
// A parameter beyond any key's number is only read through.
constexpr int kLargestParameter = 9999;
// The modifier numbers of xterm's cursor keys that make them word moves.
constexpr int kAltModifier = 3;
constexpr int kCtrlModifier = 5;
constexpr int kBracketedPasteStart = 200;
constexpr int kBracketedPasteEnd = 201;
constexpr int kMouseReportBytes = 3;

Key key(KeyCode code) { return {code, {}}; }

bool isPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < kDel; }

// The length a UTF-8 lead byte announces, 0 for a byte that leads nothing.
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Key letterKey(unsigned char final) {
  switch (final) {
    case 'C':
      return key(KeyCode::kRight);
    case 'D':
      return key(KeyCode::kLeft);
    case 'H':
      return key(KeyCode::kHome);
    case 'F':
      return key(KeyCode::kEnd);
    default:
      return key(KeyCode::kUnhandled);
  }
}

}  // namespace

Key KeyDecoder::controlKey(unsigned char byte) const {
  switch (byte) {
    case kCr:
    case kLf:
      return key(KeyCode::kEnter);
    case kCtrlH:
    case kDel:
      return key(KeyCode::kBackspace);
    case kCtrlC:
      return key(KeyCode::kBreak);
    case kCtrlZ:
      return key(KeyCode::kSuspend);
    default:
      break;
  }
  if (!fromTerminal_) return key(KeyCode::kUnhandled);
  // The editing keys of every shell, for the visitor at a terminal only: a
  // file or pipe has its control bytes refused, as it always had.
  switch (byte) {
    case kCtrlA:
      return key(KeyCode::kHome);
    case kCtrlE:
      return key(KeyCode::kEnd);
    case kCtrlB:
      return key(KeyCode::kLeft);
    case kCtrlF:
      return key(KeyCode::kRight);
    case kCtrlD:
      return key(KeyCode::kDelete);
    case kCtrlK:
      return key(KeyCode::kEraseToEnd);
    case kCtrlU:
      return key(KeyCode::kEraseToStart);
    case kCtrlW:
      return key(KeyCode::kEraseWordBefore);
    default:
      return key(KeyCode::kUnhandled);
  }
}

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
      keys.push_back(key(KeyCode::kUnhandled));
      return true;
    case State::kInCsi:
      return continueCsi(byte, keys);
    case State::kInMouseReport:
      if (++swallowed_ == kMouseReportBytes) state_ = State::kPlain;
      return true;
    case State::kInString:
    case State::kInStringEsc:
      return continueString(byte, keys);
    case State::kInCharacter:
      return continueCharacter(byte, keys);
  }
  return false;
}

bool KeyDecoder::continueEscape(unsigned char byte, std::vector<Key>& keys) {
  state_ = State::kPlain;
  if (byte == '[') {
    state_ = State::kInCsi;
    parameters_[0] = parameters_[1] = -1;
    parameterCount_ = 0;
    privateCsi_ = false;
    csiHasIntermediate_ = false;
    return true;
  }
  if (byte == 'O') {
    state_ = State::kInSs3;
    return true;
  }
  if (fromTerminal_) {
    // Esc and a character at once is an Alt key, never Esc and then the
    // character: an Esc would erase the answer.
    if (byte == ']' || byte == 'P' || byte == '_' || byte == '^') {
      state_ = State::kInString;
      swallowed_ = 0;
      return true;
    }
    if (byte == kDel || byte == kCtrlH) {
      keys.push_back(key(KeyCode::kEraseWordBefore));
      return true;
    }
    if (byte == 'b' || byte == 'B') {
      keys.push_back(key(KeyCode::kWordLeft));
      return true;
    }
    if (byte == 'f' || byte == 'F') {
      keys.push_back(key(KeyCode::kWordRight));
      return true;
    }
    if (isPrintableAscii(byte)) {
      keys.push_back(key(KeyCode::kUnhandled));
      return true;
    }
    if (byte >= 0x80) {
      // Alt and a character beyond ASCII: read through the whole character.
      altCharacter_ = true;
      return false;
    }
  }
  // Anything else: the Esc was a key of its own, and so is this byte.
  keys.push_back(key(KeyCode::kEscape));
  return false;
}

bool KeyDecoder::continueCsi(unsigned char byte, std::vector<Key>& keys) {
  // ESC [ [ takes one more byte (Linux console F1 to F5); without this the
  // letter after it would land in the answer.
  bool first = parameterCount_ == 0 && !privateCsi_ && !csiHasIntermediate_;
  if (byte == '[' && first) {
    state_ = State::kInLinuxFunctionKey;
    return true;
  }
  if (fromTerminal_ && byte == 'M' && first) {
    // An X10 mouse report: three bytes follow, of any value.
    state_ = State::kInMouseReport;
    swallowed_ = 0;
    return true;
  }
  if (byte >= '0' && byte <= '9') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    // Numbers after a report's mark or an intermediate byte are only read
    // through, and so is any after the second.
    if (parameterCount_ <= 2 && !privateCsi_ && !csiHasIntermediate_) {
      int& parameter = parameters_[parameterCount_ - 1];
      parameter = (parameter < 0 ? 0 : parameter * 10) + (byte - '0');
      if (parameter > kLargestParameter) parameter = kLargestParameter;
    }
    return true;
  }
  if (byte == ';') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    ++parameterCount_;
    return true;
  }
  if (byte >= 0x3C && byte <= 0x3F) {  // < = > ?: a report's mark
    privateCsi_ = true;
    return true;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // other parameter and intermediate bytes
    csiHasIntermediate_ = true;
    return true;
  }
  state_ = State::kPlain;
  if (byte >= 0x40 && byte <= 0x7E) {
    finishCsi(byte, keys);
    return true;
  }
  // A byte that cannot be part of a sequence ends it: what came so far is
  // dropped, and the byte is a key of its own.
  keys.push_back(key(KeyCode::kUnhandled));
  return false;
}

void KeyDecoder::finishCsi(unsigned char final, std::vector<Key>& keys) {
  if (!fromTerminal_) {
    // As answers from a file always were read: the first number decides,
    // modifiers are ignored.
    privateCsi_ = csiHasIntermediate_ = false;
    if (parameterCount_ > 1) parameterCount_ = 1;
  }
  if (fromTerminal_) {
    bool swallow = privateCsi_ ||                                                  // SGR mouse and other reports
                   ((final == 'I' || final == 'O') && parameterCount_ == 0) ||      // focus in and out
                   (final == '~' && (parameters_[0] == kBracketedPasteStart ||
                                     parameters_[0] == kBracketedPasteEnd));
    if (swallow) return;
    if (csiHasIntermediate_) {
      keys.push_back(key(KeyCode::kUnhandled));
      return;
    }
    int modifier = parameterCount_ >= 2 ? parameters_[1] : -1;
    if ((final == 'C' || final == 'D') && (modifier == kCtrlModifier || modifier == kAltModifier)) {
      keys.push_back(key(final == 'C' ? KeyCode::kWordRight : KeyCode::kWordLeft));
      return;
    }
  }
  if (final != '~') {
    keys.push_back(letterKey(final));
    return;
  }
  switch (parameters_[0]) {
    case 1:
    case 7:
      keys.push_back(key(KeyCode::kHome));
      return;
    case 4:
    case 8:
      keys.push_back(key(KeyCode::kEnd));
      return;
    case 2:
      keys.push_back(key(KeyCode::kInsert));
      return;
    case 3:
      keys.push_back(key(KeyCode::kDelete));
      return;
    default:
      keys.push_back(key(KeyCode::kUnhandled));
      return;
  }
}

bool KeyDecoder::continueString(unsigned char byte, std::vector<Key>& keys) {
  bool afterEsc = state_ == State::kInStringEsc;
  state_ = State::kInString;
  if (afterEsc) {
    state_ = State::kPlain;
    if (byte == '\\') return true;  // ST
    // Any other sequence ends the string and begins afresh.
    state_ = State::kAfterEsc;
    return continueEscape(byte, keys);
  }
  if (byte == kBel || byte == kCan || byte == kCtrlZ) {
    state_ = State::kPlain;
    return true;
  }
  if (byte == kCr) {
    // A string broken off: the Enter that ended it is the visitor's.
    state_ = State::kPlain;
    return false;
  }
  if (byte == kEsc) {
    state_ = State::kInStringEsc;
    return true;
  }
  if (++swallowed_ >= kLongestString) state_ = State::kPlain;
  return true;
}

void KeyDecoder::startCharacter(unsigned char byte, std::vector<Key>& keys) {
  bool alt = altCharacter_;
  altCharacter_ = false;
  if (charset_ == Charset::kSingleByte) {
    // Bytes 0x80 to 0x9F are C1 controls on such a terminal.
    bool refused = alt || (byte >= 0x80 && byte <= 0x9F);
    keys.push_back(refused ? key(KeyCode::kUnhandled) : Key{KeyCode::kChar, std::string(1, static_cast<char>(byte))});
    return;
  }
  characterLength_ = utf8Length(byte);
  if (characterLength_ == 0) {
    keys.push_back(key(KeyCode::kUnhandled));  // a stray continuation byte, or one that leads nothing
    return;
  }
  character_.assign(1, static_cast<char>(byte));
  altCharacter_ = alt;
  state_ = State::kInCharacter;
}

bool KeyDecoder::continueCharacter(unsigned char byte, std::vector<Key>& keys) {
  character_ += static_cast<char>(byte);
  CodePoint point = decodeUtf8(character_, 0);
  bool broken = point.value == kNotACodePoint && (character_.size() == characterLength_ || (byte & 0xC0) != 0x80);
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF, so a sequence can be judged before it is complete.
  if (!broken && character_.size() == 2) {
    char probe[4] = {character_[0], character_[1], '\x80', '\x80'};
    broken = decodeUtf8(std::string_view(probe, characterLength_), 0).value == kNotACodePoint;
  }
  if (broken) {
    state_ = State::kPlain;
    altCharacter_ = false;
    keys.push_back(key(KeyCode::kUnhandled));
    // The byte that broke it off begins a key of its own, unless it was a
    // continuation byte, which belongs to the broken sequence.
    return (byte & 0xC0) == 0x80;
  }
  if (character_.size() < characterLength_) return true;
  state_ = State::kPlain;
  bool c1 = point.value >= 0x80 && point.value <= 0x9F;
  keys.push_back(c1 || altCharacter_ ? key(KeyCode::kUnhandled) : Key{KeyCode::kChar, character_});
  altCharacter_ = false;
  return true;
}

void KeyDecoder::startKey(unsigned char byte, std::vector<Key>& keys) {
  if (byte == kEsc) {
    state_ = State::kAfterEsc;
    return;
  }
  if (byte == kCr) state_ = State::kAfterCr;
  if (byte == kLf) state_ = State::kAfterLf;
  if (byte < 0x20 || byte == kDel) {
    altCharacter_ = false;
    keys.push_back(controlKey(byte));
    return;
  }
  if (fromTerminal_ && byte >= 0x80) {
    startCharacter(byte, keys);
    return;
  }
  keys.push_back(Key{KeyCode::kChar, std::string(1, static_cast<char>(byte))});
}

void KeyDecoder::timeOut(std::vector<Key>& keys) {
  switch (state_) {
    case State::kAfterEsc:
      keys.push_back(key(KeyCode::kEscape));
      break;
    case State::kInCsi:
    case State::kInSs3:
    case State::kInLinuxFunctionKey:
    case State::kInCharacter:
      keys.push_back(key(KeyCode::kUnhandled));
      break;
    case State::kInMouseReport:
    case State::kInString:
    case State::kInStringEsc:
      // What a terminal sends unasked and broke off: dropped without a word.
      break;
    case State::kPlain:
    case State::kAfterCr:
    case State::kAfterLf:
      break;
  }
  altCharacter_ = false;
  if (state_ != State::kAfterCr && state_ != State::kAfterLf) state_ = State::kPlain;
}

int KeyDecoder::waitingMs() const {
  switch (state_) {
    case State::kAfterEsc:
      return kEscapeWaitMs;
    case State::kInCsi:
    case State::kInSs3:
    case State::kInLinuxFunctionKey:
    case State::kInMouseReport:
    case State::kInString:
    case State::kInStringEsc:
    case State::kInCharacter:
      return kSequenceWaitMs;
    case State::kPlain:
    case State::kAfterCr:
    case State::kAfterLf:
      break;
  }
  return -1;
}
