// Fuzz target: the answer parsers and the line editor on arbitrary bytes.
//
// The parsers get the input as one answer line. The key decoder and the line
// editor get it as keys, twice: once as one burst (a paste, every byte there
// at once) and once as a slow link on which every byte that leaves a key half
// read is followed by the wait running out. Each Enter starts a new answer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/answers.h"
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

void checkEditor(const LineEditor& editor) {
  check(editor.text.size() <= kMaxAnswerLength, "an answer holds at most 255 characters");
  check(editor.cursor <= editor.text.size(), "the cursor stays within the answer");
  for (char c : editor.text) {
    auto byte = static_cast<unsigned char>(c);
    check(byte >= 32 && byte != 127, "no control byte lands in an answer");
  }
}

void applyKeys(std::vector<Key>& keys, LineEditor& editor) {
  for (const Key& key : keys) {
    if (key.code == KeyCode::kEnter) {
      checkTextAnswer(editor.text);
      editor = LineEditor{};
      continue;
    }
    if (key.code == KeyCode::kBreak) continue;
    std::string before = editor.text;
    size_t cursorBefore = editor.cursor;
    bool taken = editor.apply(key);
    if (!taken) {
      check(editor.text == before && editor.cursor == cursorBefore, "a refused key changes nothing");
    }
    checkEditor(editor);
  }
  keys.clear();
}

void typeKeys(std::string_view bytes, bool slowLink) {
  KeyDecoder decoder;
  LineEditor editor;
  std::vector<Key> keys;
  for (char c : bytes) {
    decoder.feed(static_cast<unsigned char>(c), keys);
    if (slowLink && decoder.waitingMs() >= 0) {
      decoder.timeOut(keys);
      check(decoder.waitingMs() < 0, "after the wait runs out no key is half read");
    }
    applyKeys(keys, editor);
  }
  decoder.timeOut(keys);
  check(decoder.waitingMs() < 0, "after the wait runs out no key is half read");
  applyKeys(keys, editor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkTextAnswer(bytes);
  checkNumberAnswer(bytes);
  typeKeys(bytes, false);
  typeKeys(bytes, true);
  return 0;
}
