// Copies of a world, and a world put back from a copy, made while visitors
// may be in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/survey.h"

struct SavedCopy {
  std::string path;     // the copy made
  size_t bytes = 0;     // the world's bytes copied
  int64_t leftOut = 0;  // bytes of the file beyond the world, not copied
};

// Copies the world (the first 96,000 bytes of the file at most, read under
// the shared lock, so that every visitor's change is wholly in or out) to
// `dest`: a new file, a regular file replaced, or in a folder a new file
// named UMOOTX-YYYYMMDD-HHMMSS (UTC). Nothing but a regular file is ever
// replaced, no symbolic link followed, and never the world itself or a
// file named UMOOTX. Throws CannotRun for each refusal.
SavedCopy backUpWorld(const std::string& worldPath, const std::string& dest);

struct Restoring {
  std::vector<Finding> findings;  // what check says of the copy
  bool damaged = false;           // a finding that is not a note
  SavedCopy before;               // the world as it was, saved beside it
  size_t bytes = 0;               // the copy's bytes now in the world
};

// Puts the world in `source` (its first 96,000 bytes) in place of the live
// one at `worldPath`, in the file itself, under the exclusive lock, so that
// visitors in the world keep their open file and see the restored world at
// their next view. A damaged copy is refused (its findings given back)
// unless `force`; the live world is first saved beside itself.
Restoring restoreWorld(const std::string& worldPath, const std::string& source, bool force);
