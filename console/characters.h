// The characters of texts as the terminal shows them and the line editor
// steps through them: the character set the visitor's terminal speaks, the
// columns each character takes, and the units the editor moves by.
//
// The file and every limit count bytes. On a UTF-8 terminal a character is
// one code point in strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), and the editor's unit is one code point with the
// zero-width code points after it. Elsewhere every byte is a character.
#pragma once

#include <cstddef>
#include <string_view>

enum class Charset { kUtf8, kSingleByte };

// The charset the visitor's terminal speaks, decided from the locale
// variables alone (the visitor's locale may not exist on this machine): the
// first non-empty of LC_ALL, LC_CTYPE and LANG. A codeset of UTF-8 (in any
// spelling and case) means UTF-8, any other codeset one byte per character;
// no variable, C, POSIX or a name without a codeset mean UTF-8.
Charset charsetFromLocale(const char* lcAll, const char* lcCtype, const char* lang);

constexpr char32_t kNotACodePoint = 0xFFFFFFFF;

// The code point that starts at text[at] and its length in bytes; for a
// byte that starts no valid sequence, kNotACodePoint and length 1.
struct CodePoint {
  char32_t value = kNotACodePoint;
  size_t length = 1;
};
CodePoint decodeUtf8(std::string_view text, size_t at);
// The UTF-8 bytes of a code point; its length in `length`.
size_t encodeUtf8(char32_t value, char bytes[4]);

// The columns a code point takes on the terminal: 0, 1 or 2; -1 for one
// that has no width (a control, a C1 control, an unassigned code point, one
// the C library and a browser's terminal measure differently, one added to
// Unicode after version 11), which is refused when typed and shown as "?".
int codePointWidth(char32_t value);

// One character of a text as the terminal shows it.
struct ShownCharacter {
  size_t length = 1;       // its bytes in the text
  int columns = 1;         // 0, 1 or 2
  bool replaced = false;   // shown as "?" (1 column): a byte or code point the terminal must not get
};
ShownCharacter shownCharacterAt(std::string_view text, size_t at, Charset charset);

// The editor's units: the end of the unit that starts at `at`, and the start
// of the unit that ends at `at`.
size_t nextUnit(std::string_view text, size_t at, Charset charset);
size_t previousUnit(std::string_view text, size_t at, Charset charset);
