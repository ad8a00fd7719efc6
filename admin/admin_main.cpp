// undermoot-admin: the operator's tool for a world's data file.
//
//   undermoot-admin [-f PATH | --file=PATH] [--] COMMAND [ARGUMENTS]
//
// Exit status: 0 all is well, 1 problems were found, 2 the tool could not
// do what was asked (bad arguments, a file that cannot be opened or read).
// Each change of the world goes to the system log, as the program's own do.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/backups.h"
#include "admin/cannot_run.h"
#include "admin/held_signals.h"
#include "admin/mending.h"
#include "admin/survey.h"
#include "oplog/operator_log.h"
#include "oplog/posix_system_log.h"
#include "oplog/readable_text.h"
#include "store/cavern_file.h"
#include "store/posix_file_calls.h"

namespace {

constexpr int kFine = 0;
constexpr int kProblems = 1;
constexpr int kCannotRun = 2;

struct Arguments {
  std::string path = kDataFileName;
  std::vector<std::string> words;  // the command's own arguments
};

// A command's words: its options, given anywhere before a "--", and the
// rest. A word that starts with "-" and is none of `options` is refused, so
// that a mistyped option is never taken for a file name; after "--" every
// word is taken as it is.
struct CommandWords {
  std::vector<std::string> options;
  std::vector<std::string> operands;
};

CommandWords splitWords(const std::vector<std::string>& words, std::initializer_list<std::string_view> options) {
  CommandWords split;
  bool ended = false;
  for (const std::string& word : words) {
    if (!ended && word == "--") {
      ended = true;
    } else if (!ended && word.size() > 1 && word[0] == '-') {
      bool known = false;
      for (std::string_view option : options) known = known || word == option;
      if (!known) throw CannotRun{"unknown option '" + readableText(word) + "'"};
      split.options.push_back(word);
    } else {
      split.operands.push_back(word);
    }
  }
  return split;
}

bool has(const CommandWords& words, std::string_view option) {
  return std::find(words.options.begin(), words.options.end(), option) != words.options.end();
}

std::optional<int64_t> fileSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_size;
}

void requireFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw CannotRun{path + ": " + std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) throw CannotRun{path + ": not an ordinary file"};
}

// The world as a command opens it: only a file that is there already (the
// tool never makes a world), and a wait for its lock ended by a termination.
struct OpenWorld {
  enum class Access { kRead, kChange };
  OpenWorld(const std::string& path, Access access) : file(calls, path) {
    requireFile(path);
    if (access == Access::kRead) {
      file.openReadOnly();
    } else {
      file.open();
    }
  }
  OpenWorld(const OpenWorld&) = delete;
  OpenWorld& operator=(const OpenWorld&) = delete;

  PosixFileCalls calls{endNoted};
  CavernFile file;
};

// A whole number from `low` to `high`, digits only.
int parseNumber(const std::string& word, int low, int high, const char* what) {
  bool digits = !word.empty() && word.size() <= 3;
  for (char c : word) digits = digits && c >= '0' && c <= '9';
  int value = digits ? std::stoi(word) : -1;
  if (value < low || value > high) {
    throw CannotRun{std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + readableText(word) + "'"};
  }
  return value;
}

// The command's operands, between `low` and `high` of them, and no options.
std::vector<std::string> expectWords(const Arguments& args, size_t low, size_t high, const char* usage) {
  std::vector<std::string> words = splitWords(args.words, {}).operands;
  if (words.size() < low || words.size() > high) throw CannotRun{std::string("usage: ") + usage};
  return words;
}

// Reads the whole world under the shared lock, so that no visitor's command
// is half in it, without changing a byte.
Survey readWorld(const std::string& path) {
  OpenWorld world(path, OpenWorld::Access::kRead);
  SignalsHeld held;
  ReadSection section(world.file);
  return surveyWorld(world.file, fileSize(path).value_or(0));
}

int runCheck(const Arguments& args, OperatorLog&) {
  expectWords(args, 0, 0, "undermoot-admin check");
  Survey survey = readWorld(args.path);
  std::vector<Finding> findings = checkWorld(survey);
  bool broken = false;
  for (const Finding& finding : findings) {
    std::cout << finding.text << "\n";
    broken = broken || !finding.note;
  }
  if (findings.empty()) {
    int caverns = 0;
    int tunnels = 0;
    for (const SurveyedCavern& cavern : survey.caverns) {
      caverns += cavern.used();
      for (CavernNumber tunnel : cavern.tunnels) tunnels += tunnel != 0;
    }
    std::cout << readableText(args.path) << ": " << caverns << (caverns == 1 ? " cavern, " : " caverns, ") << tunnels
              << (tunnels == 1 ? " tunnel" : " tunnels") << ", no problems found\n";
  }
  return broken ? kProblems : kFine;
}

int runMap(const Arguments& args, OperatorLog&) {
  expectWords(args, 0, 0, "undermoot-admin map");
  std::cout << mapWorld(readWorld(args.path));
  return kFine;
}

int runShow(const Arguments& args, OperatorLog&) {
  std::vector<std::string> words = expectWords(args, 0, 1, "undermoot-admin show [N]");
  std::optional<int> only;
  if (!words.empty()) only = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  Survey survey = readWorld(args.path);
  bool damaged = false;
  bool first = true;
  for (const SurveyedCavern& cavern : survey.caverns) {
    bool wanted = only ? cavern.number == *only : cavern.used() || cavern.number == 1;
    if (!wanted) continue;
    std::cout << (first ? "" : "\n") << listCavern(cavern);
    first = false;
    damaged = damaged || !cavern.damaged.empty();
  }
  return damaged ? kProblems : kFine;
}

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

std::array<CavernNumber, kTunnelSlots> tunnelsOf(CavernFile& file, int number) {
  std::array<CavernNumber, kTunnelSlots> tunnels{};
  for (int i = 0; i < kTunnelSlots; ++i) {
    tunnels[i] = file.readNumber(static_cast<CavernNumber>(number), kFirstTunnelItem + i);
  }
  return tunnels;
}

std::string describeTunnel(CavernNumber value) {
  std::optional<int> to = tunnelTarget(value);
  if (to) return "to cavern " + std::to_string(*to);
  if (value == 0) return "empty";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "holding %.9g", static_cast<double>(value));
  return buffer;
}

std::string cavernList(const std::vector<int>& numbers) {
  std::string list = numbers.size() == 1 ? "cavern " : "caverns ";
  for (size_t i = 0; i < numbers.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
  }
  return list;
}

// A used cavern never becomes vacant again: BUILD would build over it, and
// a vacant cavern 1 ends every DIG's search at once.
void refuseEmptied(const std::vector<int>& emptied, const std::string& what) {
  if (emptied.empty()) return;
  throw CannotRun{what + " would leave " + cavernList(emptied) +
                  " with no tunnel; a used cavern never becomes vacant (vacate takes the top cavern away)"};
}

// Takes tunnel SLOT away from cavern N and the last tunnel of the cavern it
// leads to that leads back to N, so that no tunnel is left one way. An
// empty slot with tunnels after it may be cut too, which closes the gap.
// Both ends are judged before either is written.
int runCut(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--both"});
  const std::vector<std::string>& words = split.operands;
  if (words.size() != 2) throw CannotRun{"usage: undermoot-admin cut N SLOT"};
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  int slot = parseNumber(words[1], 1, kTunnelSlots, "the tunnel slot");
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);

  auto tunnels = tunnelsOf(file, number);
  if (number != 1 && tunnels[0] == 0) throw CannotRun{"cavern " + std::to_string(number) + " is vacant"};
  CavernNumber cut = tunnels[slot - 1];
  bool laterTunnel = false;
  for (int i = slot; i < kTunnelSlots; ++i) laterTunnel = laterTunnel || tunnels[i] != 0;
  if (cut == 0 && !laterTunnel) {
    throw CannotRun{"cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " holds no tunnel"};
  }
  auto after = withoutSlot(tunnels, slot - 1);
  // The cavern at the other end, 0 for none: a damaged number leads
  // nowhere, and a tunnel of a cavern to itself (only damage makes one) has
  // no other end.
  int target = tunnelTarget(cut).value_or(0);
  if (target == number) target = 0;
  int backSlot = -1;
  std::array<CavernNumber, kTunnelSlots> targetTunnels{};
  std::array<CavernNumber, kTunnelSlots> targetAfter{};
  if (target != 0) {
    targetTunnels = tunnelsOf(file, target);
    for (int i = 0; i < kTunnelSlots && targetTunnels[i] != 0; ++i) {
      if (tunnelTarget(targetTunnels[i]) == number) backSlot = i;
    }
    if (backSlot >= 0) targetAfter = withoutSlot(targetTunnels, backSlot);
  }
  std::vector<int> emptied;
  if (tunnels[0] != 0 && after[0] == 0) emptied.push_back(number);
  if (backSlot >= 0 && targetTunnels[0] != 0 && targetAfter[0] == 0) emptied.push_back(target);
  std::sort(emptied.begin(), emptied.end());
  refuseEmptied(emptied, "the cut");

  file.reserve(tunnelsRange(static_cast<CavernNumber>(number)));
  if (backSlot >= 0) file.reserve(tunnelsRange(static_cast<CavernNumber>(target)));
  file.writeTunnels(static_cast<CavernNumber>(number), after);
  if (backSlot >= 0) file.writeTunnels(static_cast<CavernNumber>(target), targetAfter);
  section.finish();

  std::string done =
      "cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " (" + describeTunnel(cut) + ")";
  std::cout << done << " cut\n";
  if (backSlot >= 0) {
    std::string back = "cavern " + std::to_string(target) + ", tunnel " + std::to_string(backSlot + 1) +
                       " (to cavern " + std::to_string(number) + ")";
    std::cout << back << " cut\n";
    done += " and " + back;
  } else if (target != 0) {
    std::cout << "cavern " << target << " has no tunnel back to cavern " << number << "\n";
  }
  log.changed("cut", done);
  return kFine;
}

// Empties cavern N for good and cuts every tunnel that leads to it. Only
// the top used cavern, and never cavern 1, so that DIG's search (which
// ends at the first vacant slot) and BUILD's free slot find what they
// always did. Cavern N is zeroed first: a run stopped before the tunnels
// are cut leaves tunnels to a vacant cavern, which mend cuts.
int runVacate(const Arguments& args, OperatorLog& log) {
  std::vector<std::string> words = expectWords(args, 1, 1, "undermoot-admin vacate N");
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  if (number == 1) throw CannotRun{"cavern 1, where every visit starts, is never vacated"};
  OpenWorld world(args.path, OpenWorld::Access::kChange);
  CavernFile& file = world.file;
  SignalsHeld held;
  ChangeSection section(file);
  for (int above = number + 1; above <= kMaxCaverns; ++above) {
    if (file.readNumber(static_cast<CavernNumber>(above), kFirstTunnelItem) != 0) {
      throw CannotRun{"cavern " + std::to_string(above) + " above cavern " + std::to_string(number) +
                      " is used; only the top cavern is vacated"};
    }
  }
  struct Cut {
    int cavern;
    std::array<CavernNumber, kTunnelSlots> after;
    std::vector<int> slots;  // 1 to 6, as the file holds them before
  };
  std::vector<Cut> cuts;
  std::vector<int> emptied;
  for (int other = 1; other <= kMaxCaverns; ++other) {
    if (other == number) continue;
    auto tunnels = tunnelsOf(file, other);
    Cut cut{other, tunnels, {}};
    for (int slot = kTunnelSlots - 1; slot >= 0; --slot) {
      if (tunnelTarget(tunnels[slot]) != number) continue;
      cut.after = withoutSlot(cut.after, slot);
      cut.slots.insert(cut.slots.begin(), slot + 1);
    }
    if (cut.slots.empty()) continue;
    if (tunnels[0] != 0 && cut.after[0] == 0) emptied.push_back(other);
    cuts.push_back(cut);
  }
  refuseEmptied(emptied, "vacating cavern " + std::to_string(number));

  const auto at = static_cast<CavernNumber>(number);
  // Room for the tunnels first; zeroCavern makes its own before it writes.
  for (const Cut& cut : cuts) file.reserve(tunnelsRange(static_cast<CavernNumber>(cut.cavern)));
  file.zeroCavern(at);
  for (const Cut& cut : cuts) file.writeTunnels(static_cast<CavernNumber>(cut.cavern), cut.after);
  section.finish();

  std::string done = "cavern " + std::to_string(number) + " vacated";
  std::cout << done << "\n";
  for (const Cut& cut : cuts) {
    for (int slot : cut.slots) {
      std::string line = "cavern " + std::to_string(cut.cavern) + ", tunnel " + std::to_string(slot) + " (to cavern " +
                         std::to_string(number) + ") cut";
      std::cout << line << "\n";
      done += "; " + line;
    }
  }
  log.changed("vacate", done);
  return kFine;
}

// The caverns of one mend, room made for all of them first.
void writeMend(CavernFile& file, const Mend& mend) {
  std::vector<CavernRecord> madeUsed;
  for (const MendWrite& write : mend.writes) {
    const auto at = static_cast<CavernNumber>(write.cavern);
    if (write.kind == MendWrite::Kind::kTunnels) file.reserve(tunnelsRange(at));
    if (write.kind == MendWrite::Kind::kMadeUsed) {
      madeUsed.push_back(file.readCavern(at));
      madeUsed.back().tunnels = write.tunnels;
      file.reserve(cavernRange(at, madeUsed.back()));
    }
  }
  auto nextMadeUsed = madeUsed.begin();
  for (const MendWrite& write : mend.writes) {
    const auto at = static_cast<CavernNumber>(write.cavern);
    switch (write.kind) {
      case MendWrite::Kind::kTunnels:
        file.writeTunnels(at, write.tunnels);
        break;
      case MendWrite::Kind::kMadeUsed:
        file.writeCavern(at, *nextMadeUsed++);
        break;
      case MendWrite::Kind::kCleared:
        file.zeroCavern(at);
        break;
    }
  }
}

// Finishes or undoes what changes stopped half way left, one thing at a
// time, each in a change of its own decided from the file as it is then,
// so that visitors wait for no more than one.
int runMend(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--dry-run"});
  if (!split.operands.empty()) throw CannotRun{"usage: undermoot-admin mend [--dry-run]"};
  const bool dryRun = has(split, "--dry-run");
  std::vector<std::string> unmendable;
  if (dryRun) {
    Survey survey = readWorld(args.path);
    while (std::optional<Mend> mend = nextMend(survey, unmendable = {})) {
      for (const std::string& line : mend->lines) std::cout << line << "\n";
      applyMend(survey, *mend);
    }
  } else {
    OpenWorld world(args.path, OpenWorld::Access::kChange);
    CavernFile& file = world.file;
    for (;;) {
      SignalsHeld held;
      ChangeSection section(file);
      Survey survey = surveyWorld(file, file.identity().size);
      std::optional<Mend> mend = nextMend(survey, unmendable = {});
      if (!mend) break;
      writeMend(file, *mend);
      section.finish();
      for (const std::string& line : mend->lines) {
        std::cout << line << "\n";
        log.changed("mend", line);
      }
    }
  }
  for (const std::string& line : unmendable) std::cout << line << "\n";
  return unmendable.empty() ? kFine : kProblems;
}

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

struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view description;
  int (*run)(const Arguments&, OperatorLog&);
};

constexpr Command kCommands[] = {
    {"check", "check", "report every broken rule of the world, one line each", runCheck},
    {"map", "map", "the world as a Graphviz graph (undermoot-admin map | dot -Tsvg)", runMap},
    {"show", "show [N]", "list cavern N, or every used cavern", runShow},
    {"backup", "backup DEST", "copy the world to DEST (a new file, or a dated one in a folder)", runBackup},
    {"restore", "restore [--force] SRC", "put the world in SRC in place of this one, saving it first", runRestore},
    {"erase", "erase N LINE|name|creator", "take a wall line, the name or the creator of cavern N away for good",
     runErase},
    {"cut", "cut N SLOT", "take tunnel SLOT away from cavern N, and its way back", runCut},
    {"vacate", "vacate N", "empty the top cavern N for good, and cut the tunnels to it", runVacate},
    {"mend", "mend [--dry-run]", "finish the tunnels that changes stopped half way left", runMend},
    {"scrub", "scrub", "zero the unused bytes of every record, where old lines linger", runScrub},
};

constexpr size_t kUsageColumn = 27;  // where the descriptions start in --help

void printHelp() {
  std::cout << "usage: undermoot-admin [-f PATH | --file=PATH] [--] COMMAND [ARGUMENTS]\n"
               "       undermoot-admin --help | --version\n"
               "Looks after the data file of The Undermoot: UMOOTX in the current folder,\n"
               "or PATH. Each change goes to the system log (journalctl -t undermoot).\n\ncommands:\n";
  for (const Command& command : kCommands) {
    std::string usage(command.usage);
    usage.resize(kUsageColumn, ' ');
    std::cout << "  " << usage << command.description << "\n";
  }
  std::cout << "\nexit status: 0 fine, 1 problems found, 2 could not run\n";
}

// The tool's own options come before the command: -f PATH, -fPATH,
// --file=PATH or --file PATH, --help and --version; "--" ends them. Null
// once --help or --version is answered.
const Command* chooseCommand(int argc, char** argv, Arguments& args) {
  static const option kOptions[] = {
      {"file", required_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the tool says what is wrong in its own words
  for (int option; (option = getopt_long(argc, argv, "+:f:h", kOptions, nullptr)) != -1;) {
    std::string given = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
    switch (option) {
      case 'f':
        args.path = optarg;
        break;
      case 'h':
        printHelp();
        return nullptr;
      case 'V':
        std::cout << "undermoot-admin " << UNDERMOOT_VERSION << "\n";
        return nullptr;
      case ':':
        throw CannotRun{readableText(given) + " needs a path"};
      default:
        throw CannotRun{"unknown option '" + readableText(given) + "' (see undermoot-admin --help)"};
    }
  }
  if (optind >= argc) throw CannotRun{"no command given (see undermoot-admin --help)"};
  std::string name = argv[optind];
  args.words.assign(argv + optind + 1, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  throw CannotRun{"unknown command '" + readableText(name) + "' (see undermoot-admin --help)"};
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  installSignalHandlers();
  try {
    const Command* command = chooseCommand(argc, argv, args);
    if (command == nullptr) return kFine;
    PosixSystemLog systemLog;
    OperatorLog log(
        systemLog,
        "operator uid " + std::to_string(::getuid()) + " " +
            visitorOrigin(std::getenv("SSH_CONNECTION"), std::getenv("REMOTE_ADDR"), std::getenv("REMOTE_HOST")),
        workingFolder(), args.path);
    try {
      return command->run(args, log);
    } catch (const Failure& failure) {
      std::cerr << "undermoot-admin: " << readableText(args.path) << ": " << failure.what() << "\n";
      log.failure(failure);
    }
  } catch (const CannotRun& problem) {
    std::cerr << "undermoot-admin: " << problem.message << "\n";
  } catch (const TerminationRequested&) {
    // Told to end while waiting for a lock: the signal takes effect as the
    // wait is left, so this is reached only where it could not.
  }
  return kCannotRun;
}
