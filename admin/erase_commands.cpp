// erase and scrub: texts taken away for good.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "oplog/readable_text.h"

// erase N LINE takes wall line LINE away: the lines below move up one and
// the bottom line becomes empty, so the lines below stay in sight (a view
// stops at the first empty line). erase N name and erase N creator make
// those empty, in any cavern: DIG's search reads the name of the first
// vacant one too. Nothing of the erased text stays behind; a damaged text
// is erased as any other. Decided and written under the exclusive lock,
// from what the file holds then.
int runErase(const Arguments& args, OperatorLog& log) {
  std::vector<std::string> words = expectWords(args, 2, 2, "undermoot-admin erase N LINE|name|creator");
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  const bool line = words[1] != "name" && words[1] != "creator";
  const int item = words[1] == "name"      ? kNameItem
                   : words[1] == "creator" ? kCreatorItem
                                           : kFirstWallItem - 1 + parseNumber(words[1], 1, kWallLines, "the wall line");
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);
  auto at = static_cast<CavernNumber>(number);
  if (line && number != 1 && file.readNumber(at, kFirstTunnelItem) == 0) {
    throw CannotRun{"cavern " + std::to_string(number) + " is vacant"};
  }
  ErasedText erased = line ? file.eraseWallLine(at, item - kFirstWallItem + 1) : file.clearText(at, item);
  section.finish();
  std::string done = "cavern " + std::to_string(number) + ", " + (line ? "wall line " + words[1] : words[1]);
  std::string bytes = std::to_string(erased.clearedBytes) + " bytes cleared";
  std::string text = erased.text ? "'" + readableText(*erased.text) + "'"
                                 : "(stored length above " + std::to_string(kMaxTextLength) + ")";
  std::cout << done << " erased: " << text << "; " << bytes << "\n";
  log.changed("erase", done + ", " + bytes);
  return kFine;
}

// Zeros the unused bytes of every record: what scrolled off a wall, and
// the rest of a longer text that a shorter one was written over, stay
// there otherwise, and go into every backup. A record whose text is
// damaged is left as it is: where its text ends is unknown.
int runScrub(const Arguments& args, OperatorLog& log) {
  expectWords(args, 0, 0, "undermoot-admin scrub");
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);
  ClearedBytes cleared = file.clearUnusedBytes();
  section.finish();
  for (const ClearedBytes::Item& item : cleared.damaged) {
    std::cout << "cavern " << item.cavern << ", " << itemName(item.item) << ": stored length above " << kMaxTextLength
              << "; left as it is\n";
  }
  std::string bytes = std::to_string(cleared.bytes) + " bytes cleared";
  std::cout << bytes << "\n";
  log.changed("scrub", bytes);
  return cleared.damaged.empty() ? kFine : kProblems;
}
