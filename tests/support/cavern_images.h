// Data-file images spelled out item by item, for the tests of the cavern
// file and of whole visits, and a comparison of two images that names the
// first byte where they differ.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace images {

constexpr size_t kRecord = 128;
constexpr size_t kCavern = 15 * kRecord;

// Bytes given one by one.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A text item: the length in two bytes, low byte first, then the bytes.
inline std::string textItem(const std::string& text) {
  return bytes({static_cast<int>(text.size() & 0xFF), static_cast<int>(text.size() >> 8)}) + text;
}

// A number item: the single-precision bits, low byte first.
inline std::string numberItem(float value) {
  auto bits = std::bit_cast<uint32_t>(value);
  std::string item;
  for (int shift = 0; shift < 32; shift += 8) item += static_cast<char>((bits >> shift) & 0xFF);
  return item;
}

// Where item `item` (1 to 15) of cavern `cavern` starts.
inline size_t itemAt(int cavern, int item) {
  return static_cast<size_t>(cavern - 1) * kCavern + static_cast<size_t>(item - 1) * kRecord;
}

// Bytes written into `image` at `offset`, growing it with zero bytes.
inline void putItem(std::string& image, size_t offset, const std::string& item) {
  if (image.size() < offset + item.size()) image.resize(offset + item.size(), '\0');
  image.replace(offset, item.size(), item);
}

struct Cavern {
  std::string name;
  std::vector<float> tunnels;
  std::string creator;
  std::vector<std::string> wall;
};

// All 15 items of cavern `number`, each at the start of its record, as a
// whole cavern is written: missing tunnels are 0, missing wall lines empty.
inline void putCavern(std::string& image, int number, const Cavern& cavern) {
  putItem(image, itemAt(number, 1), textItem(cavern.name));
  for (size_t i = 0; i < 6; ++i) {
    float tunnel = i < cavern.tunnels.size() ? cavern.tunnels[i] : 0;
    putItem(image, itemAt(number, 2 + static_cast<int>(i)), numberItem(tunnel));
  }
  putItem(image, itemAt(number, 8), textItem(cavern.creator));
  for (size_t i = 0; i < 7; ++i) {
    std::string line = i < cavern.wall.size() ? cavern.wall[i] : "";
    putItem(image, itemAt(number, 9 + static_cast<int>(i)), textItem(line));
  }
}

// A file holding the given caverns, written in the order given.
inline std::string world(std::initializer_list<std::pair<int, Cavern>> caverns) {
  std::string image;
  for (const auto& [number, cavern] : caverns) putCavern(image, number, cavern);
  return image;
}

inline std::string hexOf(const std::string& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Compares two images and names the first byte that differs.
inline ::testing::AssertionResult sameImage(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  auto around = [&](const std::string& s) { return hexOf(s.substr(i, 16)); };
  return ::testing::AssertionFailure() << "lengths " << expected.size() << " and " << actual.size()
                                       << ", first difference at byte " << i << "\n  expected: " << around(expected)
                                       << "\n  actual:   " << around(actual);
}

}  // namespace images
