// name, creator and write: a host's own texts in the world (the entrance's
// name, its creator, the world's rules on a wall), each stored as a
// visitor's BUILD or WRITE stores its texts: one change, the cavern in one
// write, under the world's exclusive lock.
#include <algorithm>
#include <iostream>
#include <string_view>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "oplog/readable_text.h"
#include "visit/view.h"

namespace {

// The text of the words after N, joined by one blank as a shell user
// expects; "--" before N ends the options, as for every command, and
// after N every word is text, one that starts with "-" too.
struct CavernAndText {
  int number;
  std::string text;
};

CavernAndText cavernAndText(const Arguments& args, const std::string& usage) {
  std::vector<std::string> words = args.words;
  if (!words.empty() && words[0] == "--") words.erase(words.begin());
  if (words.empty()) throw CannotRun{"usage: " + usage};
  CavernAndText parsed{parseNumber(words[0], 1, kMaxCaverns, "the cavern"), {}};
  for (size_t i = 1; i < words.size(); ++i) parsed.text += (i > 1 ? " " : "") + words[i];
  return parsed;
}

// Valid UTF-8 without a control character: what readableText leaves as it
// is, but for the backslash it doubles. A visitor's terminal would show
// anything else as "?".
bool plainText(const std::string& text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  return readableText(text) == doubled;
}

void refuseText(const std::string& text, const char* what, int limit) {
  if (text.size() > static_cast<size_t>(limit)) {
    throw CannotRun{std::string(what) + " holds at most " + std::to_string(limit) + " bytes, not " +
                    std::to_string(text.size()) + " (letters outside ASCII take more than one in UTF-8)"};
  }
  if (!plainText(text)) {
    throw CannotRun{std::string(what) + " holds a control character or bytes that are not UTF-8 ('" +
                    readableText(text) + "'): a visitor's terminal would show them as '?'"};
  }
}

// Cavern 1 always, vacant or not (a new world's entrance is vacant until a
// BUILD gives it a tunnel); any other cavern only when used.
void refuseVacant(CavernFile& file, int number) {
  if (number != 1 && file.readNumber(static_cast<CavernNumber>(number), kFirstTunnelItem) == 0) {
    throw CannotRun{"cavern " + std::to_string(number) + " is vacant; of the vacant caverns only cavern 1 takes a " +
                    "name, a creator or a wall line"};
  }
}

CavernRecord readWhole(CavernFile& file, int number) {
  try {
    return file.readCavern(static_cast<CavernNumber>(number));
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::kDamagedText) throw;
    throw CannotRun{"cavern " + std::to_string(number) +
                    " holds a damaged text (a stored length above 126): erase it first (see check)"};
  }
}

// The other caverns DIG might find by `name`: the used ones, and cavern 1.
std::vector<int> namedAlike(CavernFile& file, int number, const std::string& name) {
  std::vector<int> named;
  for (int other = 1; other <= kMaxCaverns; ++other) {
    const auto at = static_cast<CavernNumber>(other);
    if (other == number || (other != 1 && file.readNumber(at, kFirstTunnelItem) == 0)) continue;
    try {
      if (file.readText(at, kNameItem) == name) named.push_back(other);
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::kDamagedText) throw;
    }
  }
  return named;
}

// A world folder with no world yet is given one when cavern 1 is named,
// signed or written on, as the program makes it, so that a host can name
// the entrance before the first visitor comes.
OpenWorld::Access accessFor(int number) {
  return number == 1 ? OpenWorld::Access::kChangeOrCreate : OpenWorld::Access::kChange;
}

void sayMade(const OpenWorld& world, const Arguments& args, OperatorLog& log) {
  if (world.created) std::cout << readableText(args.path) << ": a new world made\n";
  if (world.unflushed) log.noted(*world.unflushed);
}

int setText(const Arguments& args, OperatorLog& log, const char* command, int item, int limit) {
  const std::string usage = std::string("undermoot-admin ") + command + " N TEXT";
  CavernAndText wanted = cavernAndText(args, usage);
  refuseText(wanted.text, item == kNameItem ? "a name" : "a creator", limit);
  OpenWorld world(args.path, accessFor(wanted.number));
  CavernFile& file = world.file;
  std::vector<int> alike;
  {
    SignalsHeld held;
    ChangeSection section(file);
    refuseVacant(file, wanted.number);
    const auto at = static_cast<CavernNumber>(wanted.number);
    if (wanted.text.empty()) {
      // As erase makes it empty: nothing of the old text left in its record.
      file.clearText(at, item);
    } else {
      CavernRecord cavern = readWhole(file, wanted.number);
      (item == kNameItem ? cavern.name : cavern.creator) = wanted.text;
      if (item == kNameItem) alike = namedAlike(file, wanted.number, wanted.text);
      file.writeCavern(at, cavern);
    }
    section.finish();
  }
  sayMade(world, args, log);
  std::string done = "cavern " + std::to_string(wanted.number) + ", " + command;
  std::cout << done << (wanted.text.empty() ? " made empty" : " set: '" + readableText(wanted.text) + "'") << "\n";
  if (!alike.empty()) {
    alike.push_back(wanted.number);
    std::sort(alike.begin(), alike.end());
    std::string others;
    for (size_t i = 1; i < alike.size(); ++i) others += (i > 1 ? ", " : "") + std::to_string(alike[i]);
    std::cout << "note: caverns " << alike[0] << " and " << others << " are all named '"
              << readableText(wanted.text) << "'; DIG finds only cavern " << alike[0] << "\n";
  }
  log.changed(command, done + (wanted.text.empty() ? " made empty" : " set"));
  return kFine;
}

}  // namespace

int runName(const Arguments& args, OperatorLog& log) { return setText(args, log, "name", kNameItem, kMaxLineLength); }

int runCreator(const Arguments& args, OperatorLog& log) {
  return setText(args, log, "creator", kCreatorItem, kMaxCreatorLength);
}

// One line on the wall, as one entry of a visitor's WRITE goes there: into
// the first empty line, or in at the bottom of a full wall with the oldest
// line scrolled off.
int runWrite(const Arguments& args, OperatorLog& log) {
  CavernAndText wanted = cavernAndText(args, "undermoot-admin write N TEXT");
  // An empty line would end every visitor's view of the wall above the
  // lines below it.
  if (wanted.text.empty()) throw CannotRun{"write needs a text: an empty wall line hides the lines below it"};
  refuseText(wanted.text, "a wall line", kMaxLineLength);
  OpenWorld world(args.path, accessFor(wanted.number));
  CavernFile& file = world.file;
  int line;
  {
    SignalsHeld held;
    ChangeSection section(file);
    refuseVacant(file, wanted.number);
    CavernRecord cavern = readWhole(file, wanted.number);
    line = firstEmptyWallLine(cavern);
    if (line > kWallLines) {
      for (int i = 0; i + 1 < kWallLines; ++i) cavern.wall[i] = cavern.wall[i + 1];
    }
    cavern.wall[std::min(line, kWallLines) - 1] = wanted.text;
    file.writeCavern(static_cast<CavernNumber>(wanted.number), cavern);
    section.finish();
  }
  sayMade(world, args, log);
  std::string done = "cavern " + std::to_string(wanted.number) + ", wall line " +
                     std::to_string(std::min(line, kWallLines)) + " written";
  std::cout << done << (line > kWallLines ? "; the oldest line scrolled off" : "") << "\n";
  log.changed("write", done);
  return kFine;
}
