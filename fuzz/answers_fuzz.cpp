// Fuzz target: the answer parsers and the line editor on arbitrary bytes.
//
// The parsers get the input as one answer line. The key decoder and the line
// editor get it as keys: from a pipe, from a UTF-8 terminal and from a
// terminal of one byte per character, each twice: once as one burst (a
// paste, every byte there at once) and once as a slow link on which every
// byte that leaves a key half read is followed by the wait running out.
// Each Enter starts a new answer. At the UTF-8 terminal the answer stays
// valid UTF-8 of characters that have a width, the cursor on a unit's
// start, and what is drawn of it (at 80 and at 33 columns, on the slow
// link) valid UTF-8 too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/answer_view.h"
#include "console/answers.h"
#include "console/characters.h"
#include "console/keys.h"
#include "console/line_editor.h"

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void checkTextAnswer(std::string_view line) {
  TextAnswer answer = parseTextAnswer(line);
  check(answer.status != AnswerStatus::kOverflow, "a text answer never overflows");
  if (answer.status != AnswerStatus::kAccepted) {
    // Only a comma or a closing double quote with something behind it can
    // make a text line unacceptable.
    check(line.find(',') != std::string_view::npos || line.find('"') != std::string_view::npos,
          "a refused text line holds a comma or a double quote");
    return;
  }
  check(line.find(answer.value) != std::string_view::npos, "the text answer is part of its line");
  size_t start = 0;
  while (start < line.size() && isSkipped(line[start])) ++start;
  if (start == line.size() || line[start] != '"') {
    check(answer.value.find(',') == std::string::npos, "an unquoted answer holds no comma");
    check(answer.value.empty() || answer.value.back() != ' ', "trailing blanks are removed");
    check(answer.value.empty() || !isSkipped(answer.value.front()), "leading blanks are skipped");
  }
}

bool sameNumber(const NumberAnswer& a, const NumberAnswer& b) {
  if (a.status != b.status) return false;
  return a.status != AnswerStatus::kAccepted || a.value == b.value;
}

void checkNumberAnswer(std::string_view line) {
  NumberAnswer answer = parseNumberAnswer(line);
  if (answer.status == AnswerStatus::kAccepted) {
    check(std::isfinite(answer.value), "an accepted number is finite");
  }
  // Blanks are skipped everywhere, so taking them out changes nothing.
  std::string packed;
  for (char c : line) {
    if (c != ' ') packed += c;
  }
  check(sameNumber(answer, parseNumberAnswer(packed)), "blanks inside a number change nothing");
  // A minus sign in front of a number that has none negates it.
  if (!packed.empty() && ((packed[0] >= '0' && packed[0] <= '9') || packed[0] == '.')) {
    NumberAnswer negated = parseNumberAnswer("-" + packed);
    check(negated.status == answer.status, "a minus sign does not change acceptance");
    if (answer.status == AnswerStatus::kAccepted) {
      check(negated.value == -answer.value, "a minus sign negates the value");
    }
  }
}

// Whether `text` is strict UTF-8 throughout.
bool validUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    CodePoint point = decodeUtf8(text, at);
    if (point.value == kNotACodePoint) return false;
    at += point.length;
  }
  return true;
}

void checkEditor(const LineEditor& editor, bool fromTerminal) {
  check(editor.text.size() <= kMaxAnswerLength, "an answer holds at most 255 bytes");
  check(editor.cursor <= editor.text.size(), "the cursor stays within the answer");
  for (char c : editor.text) {
    auto byte = static_cast<unsigned char>(c);
    check(byte >= 32 && byte != 127, "no control byte lands in an answer");
    if (fromTerminal && editor.units == Charset::kSingleByte) {
      check(byte < 0x80 || byte > 0x9F, "no C1 control is typed into an answer");
    }
  }
  if (editor.units != Charset::kUtf8) return;
  check(validUtf8(editor.text), "a UTF-8 answer stays valid UTF-8");
  bool boundary = editor.cursor == editor.text.size();
  for (size_t at = 0; at < editor.text.size(); at = nextUnit(editor.text, at, Charset::kUtf8)) {
    CodePoint point = decodeUtf8(editor.text, at);
    check(codePointWidth(point.value) > 0, "every character of an answer starts with one that has a width");
    boundary = boundary || at == editor.cursor;
  }
  check(boundary, "the cursor stands at the start of a character");
}

struct Typing {
  bool fromTerminal;
  bool drawn;  // each key drawn too
  LineEditor editor;
  AnswerView wide{2, 80, Charset::kUtf8};
  AnswerView narrow{2, 33, Charset::kUtf8};
};

void applyKeys(std::vector<Key>& keys, Typing& typing) {
  LineEditor& editor = typing.editor;
  for (const Key& key : keys) {
    if (key.code == KeyCode::kEnter) {
      checkTextAnswer(editor.text);
      editor = LineEditor(editor.units);
      typing.wide = AnswerView(2, 80, Charset::kUtf8);
      typing.narrow = AnswerView(2, 33, Charset::kUtf8);
      continue;
    }
    if (key.code == KeyCode::kBreak) continue;
    std::string before = editor.text;
    size_t cursorBefore = editor.cursor;
    bool taken = editor.apply(key);
    if (!taken) {
      check(editor.text == before && editor.cursor == cursorBefore, "a refused key changes nothing");
    }
    checkEditor(editor, typing.fromTerminal);
    if (typing.drawn) {
      check(validUtf8(typing.wide.update(editor.text, editor.cursor)), "what is drawn is valid UTF-8");
      check(validUtf8(typing.narrow.update(editor.text, editor.cursor)), "what is drawn narrow is valid UTF-8");
    }
  }
  keys.clear();
}

void typeKeys(std::string_view bytes, bool slowLink, bool fromTerminal, Charset charset) {
  KeyDecoder decoder(fromTerminal, charset);
  // Drawing every key costs much; the slow link at the UTF-8 terminal has it.
  bool drawn = slowLink && fromTerminal && charset == Charset::kUtf8;
  Typing typing{fromTerminal, drawn, LineEditor(fromTerminal ? charset : Charset::kSingleByte)};
  std::vector<Key> keys;
  for (char c : bytes) {
    decoder.feed(static_cast<unsigned char>(c), keys);
    if (slowLink && decoder.waitingMs() >= 0) {
      decoder.timeOut(keys);
      check(decoder.waitingMs() < 0, "after the wait runs out no key is half read");
    }
    applyKeys(keys, typing);
  }
  decoder.timeOut(keys);
  check(decoder.waitingMs() < 0, "after the wait runs out no key is half read");
  applyKeys(keys, typing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkTextAnswer(bytes);
  checkNumberAnswer(bytes);
  for (bool slowLink : {false, true}) {
    typeKeys(bytes, slowLink, false, Charset::kSingleByte);
    typeKeys(bytes, slowLink, true, Charset::kUtf8);
    typeKeys(bytes, slowLink, true, Charset::kSingleByte);
  }
  return 0;
}
