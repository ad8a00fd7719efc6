// Characters as the terminal shows them: the charset a visitor's locale
// names, the columns a character takes, and what is shown as "?".
#include "console/characters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The three values are passed in as arguments, so a case neither changes the environment nor needs
// the locale to exist. A null pointer stands for an unset variable, and an empty text is passed
// over in the same way. In these cases kSingleByte comes from a codeset that is named and is not
// UTF-8. A name without a codeset, C and POSIX included, gives kUtf8.
TEST(Charset, IsDecidedFromTheLocaleVariablesAlone) {
  const struct {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    Charset charset;
  } cases[] = {
      {nullptr, nullptr, nullptr, Charset::kUtf8},                  // nothing set
      {nullptr, nullptr, "en_US.UTF-8", Charset::kUtf8},            // not installed here: no matter
      {nullptr, nullptr, "de_DE.utf8", Charset::kUtf8},
      {nullptr, nullptr, "sv_SE.Utf-8@euro", Charset::kUtf8},
      {nullptr, nullptr, "de_DE.ISO-8859-1", Charset::kSingleByte},
      {nullptr, nullptr, "ru_RU.KOI8-R", Charset::kSingleByte},
      {nullptr, nullptr, "C", Charset::kUtf8},
      {nullptr, nullptr, "POSIX", Charset::kUtf8},
      {nullptr, nullptr, "en_US", Charset::kUtf8},                  // no codeset
      {nullptr, nullptr, "de_DE@euro", Charset::kUtf8},
      {"fr_FR.ISO-8859-15", "en_US.UTF-8", "en_US.UTF-8", Charset::kSingleByte},  // LC_ALL first
      {nullptr, "fr_FR.ISO-8859-15", "en_US.UTF-8", Charset::kSingleByte},        // then LC_CTYPE
      {"", "", "fr_FR.ISO-8859-15", Charset::kSingleByte},                          // empty ones skipped
      {"", "en_US.UTF-8", "fr_FR.ISO-8859-15", Charset::kUtf8},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from or joined with a null pointer, so an unset variable is
    // traced as "-". An empty one stays empty, which keeps the two apart in a failure message.
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcCtype ? c.lcCtype : "-") + " " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(charsetFromLocale(c.lcAll, c.lcCtype, c.lang), c.charset);
  }
}

TEST(CharacterWidths, AsATerminalAndABrowserBothShowThem) {
  const struct {
    const char* what;
    char32_t value;
    // 0 and -1 are different answers: 0 is a character drawn onto the one before it, -1 is a code
    // point with no usable width.
    int columns;
  } cases[] = {
      {"A", U'A', 1},
      {"e acute", U'\u00E9', 1},
      {"a combining acute accent", U'\u0301', 0},
      {"a CJK character", U'\u65E5', 2},
      {"a fullwidth A", U'\uFF21', 2},
      {"a grinning face", U'\U0001F600', 2},
      {"the zero width joiner", U'\u200D', 0},
      {"a heart", U'\u2764', 1},
      {"variation selector 16", U'\uFE0F', 0},
      {"the line separator: no width", U'\u2028', -1},
      {"an unassigned code point", U'\u0378', -1},
      {"a C1 control", U'\u0085', -1},
      {"DEL", U'\u007F', -1},
      {"a face added after Unicode 11 (U+1F971)", U'\U0001F971', -1},
      {"the last code point", U'\U0010FFFF', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(codePointWidth(c.value), c.columns);
  }
}

// Columns of a whole text, as the terminal shows it.
int columnsOf(const std::string& text) {
  int columns = 0;
  for (size_t at = 0; at < text.size();) {
    ShownCharacter shown = shownCharacterAt(text, at, Charset::kUtf8);
    columns += shown.columns;
    // length counts the bytes used up, not the columns. It has to be at least 1 for every input,
    // broken bytes included, or this loop would not end.
    at += shown.length;
  }
  return columns;
}

// The family is 4 + 3 + 4 + 3 + 4 bytes and counts 2 + 0 + 2 + 0 + 2 = 6 columns, because each
// code point is measured by itself.
TEST(CharacterWidths, NoGraphemeClustering) {
  // A family of three joined by ZWJs takes the columns of its three faces;
  // a heart with VS16 that of the heart.
  EXPECT_EQ(columnsOf("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 6);
  EXPECT_EQ(columnsOf("\xE2\x9D\xA4\xEF\xB8\x8F"), 1);
  EXPECT_EQ(columnsOf("e\xCC\x81"), 1);
}

TEST(ShownCharacters, WhatTheTerminalMustNotGetIsAQuestionMark) {
  const struct {
    const char* what;
    std::string text;
    Charset charset;
    // The bytes the shown character stands for. The C1 control C2 9B is a complete sequence, so
    // one "?" covers both bytes. The cut sequence E6 97 gives up its first byte alone, and 97 is
    // then judged by itself.
    size_t length;
    bool replaced;
  } cases[] = {
      {"a valid character", "\xC3\xA9", Charset::kUtf8, 2, false},
      {"a lone lead byte", "\xE9" "b", Charset::kUtf8, 1, true},
      {"a cut sequence", "\xE6\x97", Charset::kUtf8, 1, true},
      {"a C1 control", "\xC2\x9B", Charset::kUtf8, 2, true},
      {"a code point without a width", "\xE2\x80\xA8", Charset::kUtf8, 3, true},
      {"a control byte", "\x1b", Charset::kUtf8, 1, true},
      {"an 8-bit C1 byte on a terminal of one byte per character", "\x9B", Charset::kSingleByte, 1, true},
      {"a Latin-1 letter there", "\xE9", Charset::kSingleByte, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShownCharacter shown = shownCharacterAt(c.text, 0, c.charset);
    EXPECT_EQ(shown.length, c.length);
    EXPECT_EQ(shown.replaced, c.replaced);
    // The "?" takes one column whatever it replaces, so layout code can add up columns without a
    // special case for replaced characters.
    if (shown.replaced) {
      EXPECT_EQ(shown.columns, 1);
    }
  }
}

TEST(Units, ACodePointAndTheZeroWidthOnesAfterIt) {
  const std::string text = "a" "e\xCC\x81" "\xE6\x97\xA5" "\xE2\x9D\xA4\xEF\xB8\x8F" "z";
  // Byte offsets where the units start, with the end of the text last: "a" is 1 byte, e with its
  // accent 1 + 2, the CJK character 3, the heart with its variation selector 3 + 3, and "z" 1.
  // That gives 0, 1, 4, 7, 13 and 14.
  const size_t starts[] = {0, 1, 4, 7, 13, 14};
  // Each pair of neighbours is checked in both directions, so stepping back from the end of a unit
  // must land on the start that stepping forward left.
  for (size_t i = 0; i + 1 < std::size(starts); ++i) {
    EXPECT_EQ(nextUnit(text, starts[i], Charset::kUtf8), starts[i + 1]) << i;
    EXPECT_EQ(previousUnit(text, starts[i + 1], Charset::kUtf8), starts[i]) << i;
  }
  // With one byte per character the accent's bytes are characters of their own, so the unit at 1
  // is the "e" alone and ends at 2, not at 4.
  EXPECT_EQ(nextUnit(text, 1, Charset::kSingleByte), 2U);
}

}  // namespace
