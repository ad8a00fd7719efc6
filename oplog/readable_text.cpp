#include "oplog/readable_text.h"

#include <cstdio>

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kLastCodePoint = 0x10FFFF;

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// The lead bytes of the sequences of two, three and four bytes; C0, C1 and
// F5 to FF never start a valid one.
struct Lead {
  unsigned char first, last;
  size_t length;
  char32_t lowest;  // anything lower is an overlong form
  unsigned char bits;  // the code point's bits in the lead byte
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0x1F},
    {0xE0, 0xEF, 3, 0x800, 0x0F},
    {0xF0, 0xF4, 4, 0x10000, 0x07},
};

// The length of the valid UTF-8 sequence of two to four bytes that starts
// at text[at], and its code point; 0 when the bytes there are no such
// sequence.
size_t sequenceAt(std::string_view text, size_t at, char32_t& codePoint) {
  auto first = static_cast<unsigned char>(text[at]);
  const Lead* lead = nullptr;
  for (const Lead& candidate : kLeads) {
    if (first >= candidate.first && first <= candidate.last) lead = &candidate;
  }
  if (lead == nullptr) return 0;
  size_t length = lead->length;
  char32_t lowest = lead->lowest;
  codePoint = first & lead->bits;
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < lowest || codePoint > kLastCodePoint) return 0;
  if (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate) return 0;
  return length;
}

}  // namespace

std::string readableText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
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
      char32_t codePoint = 0;
      size_t length = sequenceAt(text, at, codePoint);
      if (length == 0) {
        appendEscape(out, "\\x%02X", byte);
        ++at;
      } else if (codePoint >= kFirstC1 && codePoint <= kLastC1) {
        appendEscape(out, "\\u%04X", static_cast<unsigned>(codePoint));
        at += length;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
    }
  }
  return out;
}
