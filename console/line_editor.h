// The answer being typed: its text, the cursor and the typing mode.
#pragma once

#include <cstddef>
#include <string>

#include "console/keys.h"
#include "world.h"

struct LineEditor {
  std::string text;
  size_t cursor = 0;    // 0 to text.size(); the character under the cursor
  bool insert = false;  // every answer starts in overwrite mode

  // Applies one editing key. Returns false when the key is refused (the
  // line would pass kMaxAnswerLength, or the key has no use here); the caller
  // rings the bell. Enter and the break key are the caller's to act on.
  bool apply(const Key& key);
};
