// The answer rules of the "? " prompt: how a typed line becomes a text or a
// number, and the written form of a number.
#include "console/answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct TextCase {
  const char* line;
  AnswerStatus status;
  const char* value;  // for an accepted line
};

TEST(ParseTextAnswer, TakesOneItemAsTyped) {
  const TextCase cases[] = {
      {"", AnswerStatus::kAccepted, ""},
      {"   ", AnswerStatus::kAccepted, ""},
      {"HELLO", AnswerStatus::kAccepted, "HELLO"},
      // Leading and trailing blanks go, blanks between words stay.
      {"   HELLO   ", AnswerStatus::kAccepted, "HELLO"},
      {"A  B C", AnswerStatus::kAccepted, "A  B C"},
      {"MiXeD cAsE", AnswerStatus::kAccepted, "MiXeD cAsE"},
      // Tabs and line feeds in front are skipped too.
      {"\t\n X", AnswerStatus::kAccepted, "X"},
      // A quoted answer keeps its blanks and may hold a comma.
      {"\"  HELLO, WORLD\"", AnswerStatus::kAccepted, "  HELLO, WORLD"},
      {"  \" A \"  \t", AnswerStatus::kAccepted, " A "},
      {"\"\"", AnswerStatus::kAccepted, ""},
      // No closing quote: the rest of the line, trailing blanks included.
      {"\"OPEN, ENDED  ", AnswerStatus::kAccepted, "OPEN, ENDED  "},
      // A quote that is not the first character is an ordinary character.
      {"IT\"S", AnswerStatus::kAccepted, "IT\"S"},
      {"SAY \"HI\"", AnswerStatus::kAccepted, "SAY \"HI\""},
      // Exactly one item: a comma outside quotes refuses the line.
      {"  HELLO, WORLD", AnswerStatus::kRefused, ""},
      {",", AnswerStatus::kRefused, ""},
      {"A,", AnswerStatus::kRefused, ""},
      // Only blanks may follow the closing quote.
      {"\"A\"B", AnswerStatus::kRefused, ""},
      {"\"A\" ,", AnswerStatus::kRefused, ""},
      {"\"A\",\"B\"", AnswerStatus::kRefused, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string("line [") + c.line + "]");
    TextAnswer answer = parseTextAnswer(c.line);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == AnswerStatus::kAccepted) {
      EXPECT_EQ(answer.value, c.value);
    }
  }
}

TEST(ParseTextAnswer, KeepsBytesAboveTheAsciiRange) {
  TextAnswer answer = parseTextAnswer(" \xE9t\xE9 ");
  EXPECT_EQ(answer.status, AnswerStatus::kAccepted);
  EXPECT_EQ(answer.value, "\xE9t\xE9");
}

struct NumberCase {
  const char* line;
  AnswerStatus status;
  float value;  // for an accepted line
};

TEST(ParseNumberAnswer, ReadsTheDecimalForm) {
  const NumberCase cases[] = {
      {"3", AnswerStatus::kAccepted, 3},
      {"  3  ", AnswerStatus::kAccepted, 3},
      // Blanks between the characters of a number are skipped.
      {"1 2", AnswerStatus::kAccepted, 12},
      {"- 1 . 5", AnswerStatus::kAccepted, -1.5F},
      {"\t4\t", AnswerStatus::kAccepted, 4},
      {"2.5", AnswerStatus::kAccepted, 2.5F},
      {"-1", AnswerStatus::kAccepted, -1},
      {"+7", AnswerStatus::kAccepted, 7},
      {".5", AnswerStatus::kAccepted, 0.5F},
      {"5.", AnswerStatus::kAccepted, 5},
      {"007", AnswerStatus::kAccepted, 7},
      // Exponents with E or D in either case, with or without a sign.
      {"1E3", AnswerStatus::kAccepted, 1000},
      {"1e3", AnswerStatus::kAccepted, 1000},
      {"1D2", AnswerStatus::kAccepted, 100},
      {"1d+2", AnswerStatus::kAccepted, 100},
      {"25E-1", AnswerStatus::kAccepted, 2.5F},
      {"1 E 3", AnswerStatus::kAccepted, 1000},
      // An exponent without digits counts as none.
      {"4E", AnswerStatus::kAccepted, 4},
      {"4E-", AnswerStatus::kAccepted, 4},
      // No digit in front of the exponent: 0, whatever follows.
      {"", AnswerStatus::kAccepted, 0},
      {"    ", AnswerStatus::kAccepted, 0},
      {"-", AnswerStatus::kAccepted, 0},
      {"+", AnswerStatus::kAccepted, 0},
      {".", AnswerStatus::kAccepted, 0},
      {"-.", AnswerStatus::kAccepted, 0},
      {"E5", AnswerStatus::kAccepted, 0},
      {".E99", AnswerStatus::kAccepted, 0},
      {"0E99999", AnswerStatus::kAccepted, 0},
      // Anything after the number refuses the line.
      {"3X", AnswerStatus::kRefused, 0},
      {"X", AnswerStatus::kRefused, 0},
      {"1,2", AnswerStatus::kRefused, 0},
      {"1.2.3", AnswerStatus::kRefused, 0},
      {"1E3E3", AnswerStatus::kRefused, 0},
      {"1E3.5", AnswerStatus::kRefused, 0},
      {"--1", AnswerStatus::kRefused, 0},
      {"1-", AnswerStatus::kRefused, 0},
      {"\"5\"", AnswerStatus::kRefused, 0},
      {"&H10", AnswerStatus::kRefused, 0},
      // Beyond the single-precision range.
      {"1E39", AnswerStatus::kOverflow, 0},
      {"-1E39", AnswerStatus::kOverflow, 0},
      {"3.5E38", AnswerStatus::kOverflow, 0},
      {"1E99999", AnswerStatus::kOverflow, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string("line [") + c.line + "]");
    NumberAnswer answer = parseNumberAnswer(c.line);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == AnswerStatus::kAccepted) {
      EXPECT_EQ(answer.value, c.value);
    }
  }
}

TEST(ParseNumberAnswer, RoundsOnceToSinglePrecision) {
  const float justAboveOne = std::nextafter(1.0F, 2.0F);  // 1 + 2^-23
  const struct {
    const char* line;
    float value;
  } cases[] = {
      {"0.1", 0.1F},
      {"3.4028235E38", 3.4028235E38F},  // the largest single is still a value
      // Halfway between two singles: to the even one.
      {"16777217", 16777216.0F},
      {"1.000000059604644775390625", 1.0F},
      // Just above halfway: up, although the nearest double is the halfway
      // point itself (rounding through a double would go down).
      {"16777217.0000000001", 16777218.0F},
      {"1.000000059604644775390626", justAboveOne},
      // Too small for a single: 0, not a refusal.
      {"1E-50", 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("line [") + c.line + "]");
    NumberAnswer answer = parseNumberAnswer(c.line);
    EXPECT_EQ(answer.status, AnswerStatus::kAccepted);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST(FormatNumber, WritesSignPlaceDigitsAndOneBlank) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1, " 1 "}, {6, " 6 "}, {-2, "-2 "}, {0, " 0 "}, {-0.0F, " 0 "}, {1234567, " 1234567 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatNumber(c.value), c.text);
  }
}

}  // namespace
