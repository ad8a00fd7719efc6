// backup and restore: copies of the world, and a world put back from one.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/backups.h"
#include "admin/cannot_run.h"
#include "oplog/readable_text.h"

int runBackup(const Arguments& args, OperatorLog&) {
  std::vector<std::string> words = expectWords(args, 1, 1, "undermoot-admin backup [--] DEST");
  requireFile(args.path);
  SavedCopy copy = backUpWorld(args.path, words[0]);
  std::cout << "copied " << copy.bytes << " bytes to " << copy.path << "\n";
  if (copy.leftOut > 0) {
    std::cout << "left out " << copy.leftOut << " bytes beyond the world's " << kWorldLength << "\n";
  }
  return kFine;
}

// Decided before the world is touched: a damaged copy, and an empty one
// (which would leave no world at all), are put in place only with --force.
// The rest is one change: see restoreWorld.
int runRestore(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--force"});
  const std::vector<std::string>& words = split.operands;
  bool force = has(split, "--force");
  if (words.size() != 1) throw CannotRun{"usage: undermoot-admin restore [--force] [--] SRC"};
  const std::string& source = words[0];
  OpenWorld opened(args.path, OpenWorld::Access::kChange);
  CavernFile& world = opened.file;
  RestoreSource image = readRestoreSource(source, world);
  for (const Finding& finding : image.findings) std::cout << finding.text << "\n";
  if (image.damaged && !force) {
    std::cout << source << ": damaged; nothing restored (restore --force takes it all the same)\n";
    return kProblems;
  }
  if (image.bytes.empty() && !force) {
    std::cout << source << ": empty; nothing restored (restore --force takes it all the same)\n";
    return kProblems;
  }
  SignalsHeld held;
  try {
    SavedCopy before = restoreWorld(world, args.path, image.bytes);
    std::cout << "saved the world as it was to " << before.path << "\n";
    std::cout << "restored " << image.bytes.size() << " bytes from " << source << "\n";
    log.changed("restore", std::to_string(image.bytes.size()) + " bytes from " + readableText(source) +
                               ", the world as it was saved to " + readableText(before.path));
  } catch (const RestoreFailed& failed) {
    std::cerr << "undermoot-admin: " << readableText(args.path) << ": " << failed.failure.what() << "\n";
    log.failure(failed.failure);
    std::string saved = readableText(failed.savedPath);
    if (!failed.wroteWorld) {
      std::cerr << "undermoot-admin: nothing restored; the world as it was is also saved in " << saved << "\n";
    } else if (failed.wroteBack) {
      std::cerr << "undermoot-admin: the world as it was is written back from " << saved << "\n";
    } else {
      std::cerr << "undermoot-admin: the world may be damaged; " << saved << " is the world as it was\n";
    }
    return kCannotRun;
  }
  return kFine;
}
