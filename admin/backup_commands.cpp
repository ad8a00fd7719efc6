// backup and restore: copies of the world, and a world put back from one.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/backups.h"
#include "admin/cannot_run.h"
#include "oplog/readable_text.h"

namespace {

constexpr int kMostCopiesKept = 10000;

// restore --cavern N SRC: cavern N's name, creator and wall lines put back
// from the copy, every tunnel of the live world left as it is, in one
// change. A cavern vacant in either world is refused (cavern 1 is not: a
// visitor writes on its wall while it is vacant), and so is a copy whose
// cavern N holds a damaged text or that ends before it; what the live
// cavern held is printed first, so that nothing is lost from sight.
int restoreCavern(const Arguments& args, OperatorLog& log, const std::string& numberWord, const std::string& source) {
  const int number = parseNumber(numberWord, 1, kMaxCaverns, "the cavern");
  OpenWorld opened(args.path, OpenWorld::Access::kChange);
  CavernFile& world = opened.file;
  RestoreSource image = readRestoreSource(source, world);
  const SurveyedCavern& from = image.survey.cavern(number);
  const std::string nothing = "; nothing restored\n";
  const auto start = static_cast<size_t>(kCavernLength) * static_cast<size_t>(number - 1);
  if (image.bytes.size() <= start) {
    std::cout << source << ": " << image.bytes.size() << " bytes, ending before cavern " << number << nothing;
    return kProblems;
  }
  if (!from.damaged.empty()) {
    for (int item : from.damaged) {
      std::cout << source << ": cavern " << number << ", " << itemName(item) << ": stored length above "
                << kMaxTextLength << nothing;
    }
    return kProblems;
  }
  if (number != 1 && !tunnelTarget(from.tunnels[0])) {
    std::cout << source << ": cavern " << number << " is vacant there" << nothing;
    return kProblems;
  }
  std::string before;
  {
    SignalsHeld held;
    ChangeSection section(world);
    Survey live = surveyWorld(world, world.identity().size);
    const SurveyedCavern& now = live.cavern(number);
    if (number != 1 && !now.used()) {
      std::cout << "cavern " << number << " is vacant in the world" << nothing;
      return kProblems;
    }
    CavernRecord restored{*from.name, now.tunnels, *from.creator, {}};
    for (int i = 0; i < kWallLines; ++i) restored.wall[i] = *from.wall[i];
    world.writeCavern(static_cast<CavernNumber>(number), restored);
    section.finish();
    before = listCavern(now);
  }
  std::cout << "as it was:\n" << before;
  std::string done = "cavern " + std::to_string(number) + ": name, creator and wall restored from ";
  std::cout << done << source << "\n";
  log.changed("restore", done + readableText(source));
  return kFine;
}

}  // namespace

// A dated copy with --keep N, and the dated copies beyond the newest N
// removed: each removal printed and logged.
int runBackup(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {}, {"--keep"});
  if (split.operands.size() != 1) throw CannotRun{"usage: undermoot-admin backup [--keep N FOLDER | DEST]"};
  const std::string& dest = split.operands[0];
  std::optional<int> keep;
  if (std::optional<std::string> word = valueOf(split, "--keep")) {
    keep = parseNumber(*word, 1, kMostCopiesKept, "--keep");
  }
  requireFile(args.path);
  if (keep) requireCopiesFolder(dest, args.path);
  SavedCopy copy = backUpWorld(args.path, dest);
  std::cout << "copied " << copy.bytes << " bytes to " << copy.path << "\n";
  if (copy.leftOut > 0) {
    std::cout << "left out " << copy.leftOut << " bytes beyond the world's " << kWorldLength << "\n";
  }
  if (!keep) return kFine;
  PrunedCopies pruned = pruneCopies(dest, *keep, copy.path);
  for (const std::string& path : pruned.removed) {
    std::cout << "removed " << path << "\n";
    log.changed("backup", "removed the dated copy " + readableText(path) + ", keeping the newest " +
                              std::to_string(*keep));
  }
  for (const std::string& failed : pruned.failed) std::cerr << "undermoot-admin: not removed: " << failed << "\n";
  return pruned.failed.empty() ? kFine : kCannotRun;
}

// Decided before the world is touched: a damaged copy, and an empty one
// (no bytes, or no tunnel and no text in any cavern, as a file zeroed by a
// crash or made ahead of its data: either would leave no world at all),
// are put in place only with --force.
// The rest is one change: see restoreWorld.
int runRestore(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--force"}, {"--cavern"});
  const std::vector<std::string>& words = split.operands;
  bool force = has(split, "--force");
  std::optional<std::string> cavern = valueOf(split, "--cavern");
  if (words.size() != 1 || (cavern && force)) {
    throw CannotRun{"usage: undermoot-admin restore [--force | --cavern N] [--] SRC"};
  }
  const std::string& source = words[0];
  if (cavern) return restoreCavern(args, log, *cavern, source);
  OpenWorld opened(args.path, OpenWorld::Access::kChange);
  CavernFile& world = opened.file;
  RestoreSource image = readRestoreSource(source, world);
  if (image.empty && !force) {
    std::cout << source << (image.bytes.empty() ? ": empty" : ": no tunnel and no text in any cavern")
              << "; nothing restored (restore --force takes it all the same)\n";
    return kProblems;
  }
  for (const Finding& finding : image.findings) std::cout << finding.text << "\n";
  if (image.damaged && !force) {
    std::cout << source << ": damaged; nothing restored (restore --force takes it all the same)\n";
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
    if (failed.failure.kind() == FailureKind::kWorldGone) {
      // Another file took the world's name while the restore held it: the
      // copy went into the file this run had open, and the world now there
      // was not touched.
      std::cerr << "undermoot-admin: nothing restored into the world now at " << readableText(args.path)
                << ", which was put in place of the file restored into; " << saved << " is the world as it was\n";
    } else if (!failed.wroteWorld) {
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
