/*
 * Reads text bytes as characters and answers how long each one is, how wide it shows and where the
 * next editing step falls. In UTF-8, decodeUtf8 turns bytes into a code point, codePointWidth
 * measures it, and shownCharacterAt and nextUnit combine the two; with a single-byte charset both
 * skip decoding. Nothing is kept between calls, so callers walk a text by adding the returned
 * length, which is at least 1 even for broken bytes.
 */
#include "console/characters.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  int columns;
};

// The binary search in codePointWidth needs the ranges sorted by first and not overlapping.
constexpr WidthRange kWidthRanges[] = {
#include "console/char_width_table.inc"
};

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstTableCodePoint = 0xA0;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which bytes from 0x80 up become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Charset charsetFromLocale(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lcAll, lcCtype, lang}) {
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return Charset::kUtf8;
  std::string_view locale(name);
  size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return Charset::kUtf8;  // C, POSIX, en_US, de_DE@euro
  std::string_view codeset = locale.substr(dot + 1);
  // Without an "@", find gives npos and substr keeps the whole codeset; "UTF-8@euro" becomes
  // "UTF-8".
  codeset = codeset.substr(0, codeset.find('@'));
  std::string spelled = lowered(codeset);
  return spelled == "utf-8" || spelled == "utf8" ? Charset::kUtf8 : Charset::kSingleByte;
}

// `at` must be below text.size(), because the lead byte is read unchecked.
CodePoint decodeUtf8(std::string_view text, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t value;
  // The second byte's range also rules out overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text counts as broken with length 1, so its remaining
  // bytes are then judged one by one.
  if (at + length > text.size()) return {};
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = byte(k);
    if (k == 1 ? next < low || next > high : !isContinuation(next)) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

size_t encodeUtf8(char32_t value, char bytes[4]) {
  auto put = [&](int k, unsigned v) { bytes[k] = static_cast<char>(v); };
  if (value < 0x80) {
    put(0, value);
    return 1;
  }
  if (value < 0x800) {
    put(0, 0xC0 | (value >> 6));
    put(1, 0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    put(0, 0xE0 | (value >> 12));
    put(1, 0x80 | ((value >> 6) & 0x3F));
    put(2, 0x80 | (value & 0x3F));
    return 3;
  }
  put(0, 0xF0 | (value >> 18));
  put(1, 0x80 | ((value >> 12) & 0x3F));
  put(2, 0x80 | ((value >> 6) & 0x3F));
  put(3, 0x80 | (value & 0x3F));
  return 4;
}

int codePointWidth(char32_t value) {
  if (value < 0x20 || value == kDel) return -1;
  if (value < kFirstC1) return 1;
  if (value < kFirstTableCodePoint || value > kLastCodePoint) return -1;
  // This finds the first range starting after the value, so only the one before it can contain the
  // value; a gap between ranges means one column.
  auto range = std::upper_bound(std::begin(kWidthRanges), std::end(kWidthRanges), value,
                                [](char32_t v, const WidthRange& r) { return v < r.first; });
  if (range == std::begin(kWidthRanges)) return 1;
  --range;
  return value <= range->last ? range->columns : 1;
}

ShownCharacter shownCharacterAt(std::string_view text, size_t at, Charset charset) {
  if (charset == Charset::kSingleByte) {
    auto byte = static_cast<unsigned char>(text[at]);
    bool control = byte < 0x20 || byte == kDel || (byte >= kFirstC1 && byte <= kLastC1);
    return {1, 1, control};
  }
  CodePoint point = decodeUtf8(text, at);
  int columns = point.value == kNotACodePoint ? -1 : codePointWidth(point.value);
  // The length stays, so a valid two-byte control such as C2 85 becomes a single "?".
  if (columns < 0) return {point.length, 1, true};
  return {point.length, columns, false};
}

size_t nextUnit(std::string_view text, size_t at, Charset charset) {
  if (at >= text.size()) return text.size();
  if (charset == Charset::kSingleByte) return at + 1;
  // The first code point is taken whatever its width, so a leading zero-width or broken one still
  // moves the editor on.
  size_t end = at + decodeUtf8(text, at).length;
  while (end < text.size()) {
    CodePoint next = decodeUtf8(text, end);
    if (next.value == kNotACodePoint || codePointWidth(next.value) != 0) break;
    end += next.length;
  }
  return end;
}

size_t previousUnit(std::string_view text, size_t at, Charset charset) {
  if (at == 0) return 0;
  if (charset == Charset::kSingleByte) return at - 1;
  // Units are found from the start: a unit boundary cannot be told from
  // the bytes before it alone (a zero-width code point joins the one
  // before it).
  size_t unit = 0;
  // `at` must not exceed text.size(), where nextUnit stops advancing, or the loop would not end.
  // For "e", U+0301 (two bytes) and "x", units start at 0 and 3, so 4 gives 3 and 3 gives 0.
  for (size_t next = nextUnit(text, 0, charset); next < at; next = nextUnit(text, next, charset)) unit = next;
  return unit;
}
