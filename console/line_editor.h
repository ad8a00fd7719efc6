// The answer being typed: its text, the cursor and the typing mode.
#pragma once

#include <cstddef>
#include <string>

#include "console/characters.h"
#include "console/keys.h"
#include "world.h"

struct LineEditor {
  // `units`: kUtf8 when the keys are a visitor's at a UTF-8 terminal, so
  // that the editor steps by whole characters (a code point and the
  // zero-width ones after it) and no answer ever holds a split one;
  // otherwise every byte is a character.
  explicit LineEditor(Charset unitsOf = Charset::kSingleByte) : units(unitsOf) {}

  Charset units;
  std::string text;     // the answer's bytes, at most kMaxAnswerLength
  size_t cursor = 0;    // a byte offset at a unit's start, 0 to text.size()
  bool insert = false;  // every answer starts in overwrite mode

  // Applies one editing key. Returns false when the key is refused (the
  // line would pass kMaxAnswerLength bytes, the character has no width or
  // nothing to join, or the key has no use here); the caller rings the
  // bell. Enter, the break key and suspend are the caller's to act on.
  bool apply(const Key& key);
};
