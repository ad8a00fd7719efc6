// How an answer line typed at the "? " prompt becomes a text or a number,
// and how the console writes a number.
#pragma once

#include <string>
#include <string_view>

enum class AnswerStatus {
  kAccepted,
  kRefused,   // "Redo from start"
  kOverflow,  // "Overflow", then "Redo from start"
};

struct TextAnswer {
  AnswerStatus status = AnswerStatus::kRefused;
  std::string value;
};

struct NumberAnswer {
  AnswerStatus status = AnswerStatus::kRefused;
  float value = 0;
};

TextAnswer parseTextAnswer(std::string_view line);
NumberAnswer parseNumberAnswer(std::string_view line);

// The sign place (a blank or "-"), the digits, one trailing blank: 1 is " 1 ".
std::string formatNumber(float value);
