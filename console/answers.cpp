#include "console/answers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool isSkippedSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

TextAnswer parseTextAnswer(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isSkippedSpace(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) {
      return {AnswerStatus::kAccepted, std::string(line.substr(i + 1))};
    }
    for (size_t k = close + 1; k < line.size(); ++k) {
      if (!isSkippedSpace(line[k])) return {};
    }
    return {AnswerStatus::kAccepted, std::string(line.substr(i + 1, close - i - 1))};
  }
  std::string_view rest = line.substr(i);
  // Exactly one item is asked for, so a comma makes the line unacceptable.
  if (rest.find(',') != std::string_view::npos) return {};
  size_t end = rest.size();
  while (end > 0 && rest[end - 1] == ' ') --end;
  return {AnswerStatus::kAccepted, std::string(rest.substr(0, end))};
}

NumberAnswer parseNumberAnswer(std::string_view line) {
  // Blanks, tabs and line feeds are skipped anywhere, so "1 2" reads as 12.
  std::string chars;
  for (char c : line) {
    if (!isSkippedSpace(c)) chars += c;
  }
  size_t i = 0;
  auto at = [&](size_t k) { return k < chars.size() ? chars[k] : '\0'; };

  std::string mantissa;
  if (at(i) == '+' || at(i) == '-') mantissa += chars[i++];
  bool sawDigit = false;
  bool sawPoint = false;
  for (;; ++i) {
    char c = at(i);
    if (c >= '0' && c <= '9') {
      mantissa += c;
      sawDigit = true;
    } else if (c == '.' && !sawPoint) {
      mantissa += c;
      sawPoint = true;
    } else {
      break;
    }
  }
  std::string exponent;
  char e = at(i);
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    ++i;
    if (at(i) == '+' || at(i) == '-') exponent += chars[i++];
    while (at(i) >= '0' && at(i) <= '9') exponent += chars[i++];
  }
  if (i != chars.size()) return {};
  // Without a digit in front of the exponent the value is 0, whatever follows.
  if (!sawDigit) return {AnswerStatus::kAccepted, 0.0F};

  std::string number = mantissa;
  bool exponentHasDigit = exponent.find_first_of("0123456789") != std::string::npos;
  if (exponentHasDigit) number += "e" + exponent;
  // Straight to single precision: going through a double rounds twice, and
  // 16777217.0000000001 would come out as 16777216 instead of 16777218.
  float single = std::strtof(number.c_str(), nullptr);
  if (std::isinf(single)) return {AnswerStatus::kOverflow, 0.0F};
  return {AnswerStatus::kAccepted, single};
}

std::string formatNumber(float value) {
  std::string out = std::signbit(value) && value != 0 ? "-" : " ";
  float magnitude = std::fabs(value);
  char digits[48];
  if (magnitude == std::floor(magnitude) && magnitude < 1e7F) {
    std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(magnitude));
  } else {
    std::snprintf(digits, sizeof digits, "%.7G", static_cast<double>(magnitude));
  }
  return out + digits + " ";
}
