// Copies of a world, and a world put back from a copy, made while visitors
// may be in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/survey.h"
#include "store/cavern_file.h"

struct SavedCopy {
  std::string path;     // the copy made
  size_t bytes = 0;     // the world's bytes copied
  int64_t leftOut = 0;  // bytes of the file beyond the world, not copied
};

// Copies the world (the first 96,000 bytes of the file at most, read under
// the shared lock, so that every visitor's change is wholly in or out) to
// `dest`: a new file, a regular file replaced, or in a folder a new file
// named UMOOTX-YYYYMMDD-HHMMSS (UTC), or the first of that name with -2,
// -3, ... after it that is free. Nothing but a regular file is ever
// replaced, no symbolic link followed, and never the world itself or a
// file named UMOOTX. Throws CannotRun for each refusal.
SavedCopy backUpWorld(const std::string& worldPath, const std::string& dest);

// Refuses, for backup --keep, a `folder` that is not an existing folder, or
// that holds the world (restore's saved copies lie there, named as dated
// copies are).
void requireCopiesFolder(const std::string& folder, const std::string& worldPath);

// The dated copies in `folder` beyond the newest `keep`, removed: only
// regular files named as dated copies are (UMOOTX-YYYYMMDD-HHMMSS and the
// same with -2, -3, ...), ordered by their stamp and then their number,
// and never `justMade`. Gives what was removed, and what could not be.
struct PrunedCopies {
  std::vector<std::string> removed;
  std::vector<std::string> failed;  // "path: reason"
};
PrunedCopies pruneCopies(const std::string& folder, int keep, const std::string& justMade);

// A copy to restore from: its first 96,000 bytes, read once (what was
// checked is what is written), and what check says of them.
struct RestoreSource {
  std::string bytes;
  int64_t length = 0;             // the copy's length, which may be more
  Survey survey;                  // the copy, cavern by cavern
  std::vector<Finding> findings;  // what check says of the copy
  bool damaged = false;           // a finding that is not a note
  // No tunnel and no text in any cavern (no bytes, or zeros of any
  // length): it would leave no world at all.
  bool empty = false;
};

// Reads and checks `source`, which may be neither the world nor anything
// but a regular file.
RestoreSource readRestoreSource(const std::string& source, CavernFile& world);

// Why a restore stopped after the world as it was had been saved.
struct RestoreFailed {
  Failure failure;
  std::string savedPath;  // the world as it was
  bool wroteWorld;        // the world's file had been written to
  bool wroteBack;         // and the saved bytes were written back over it
};

// Puts `image` in place of the live world `world` (opened for writing,
// named `worldPath`) in one change: the world as it is is saved beside it
// in a new dated file, on the disk before anything else, then the image is
// written into the world's own file, which is cut to its length, so that
// visitors in the world keep their open file and see the restored world at
// their next view. Gives the saved copy. A failure before the copy is
// saved is thrown as CannotRun or Failure with the world untouched; one
// after it as RestoreFailed, the saved bytes written back where the world
// had been written to.
SavedCopy restoreWorld(CavernFile& world, const std::string& worldPath, const std::string& image);
