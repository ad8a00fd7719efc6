/*
 * Copies text byte by byte or character by character, replacing what a terminal might act on with
 * visible escapes.
 */
#include "oplog/readable_text.h"

#include <cstdio>

#include "console/characters.h"

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string readableText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // Doubled, so that a typed "\x07" differs from an escaped byte 7.
    if (byte == '\\') {
      out += "\\\\";
      ++at;
    } else if (byte < 0x20 || byte == kDelete) {
      appendEscape(out, "\\x%02X", byte);
      ++at;
    } else if (byte < 0x80) {
      out += text[at];
      ++at;
    } else {
      CodePoint point = decodeUtf8(text, at);
      if (point.value == kNotACodePoint) {
        appendEscape(out, "\\x%02X", byte);
      } else if (point.value >= kFirstC1 && point.value <= kLastC1) {
        appendEscape(out, "\\u%04X", static_cast<unsigned>(point.value));
      } else {
        out.append(text.substr(at, point.length));
      }
      // An invalid sequence must count as one byte here, since only one was escaped; a length of
      // zero would loop forever.
      at += point.length;
    }
  }
  return out;
}
