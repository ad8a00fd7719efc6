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
  requireFile(path);
  PosixFileCalls calls;
  CavernFile file(calls, path);
  file.openReadOnly();
  ReadSection section(file);
  return surveyWorld(file, fileSize(path).value_or(0));
}

int runCheck(const Arguments& args, OperatorLog&) {
  expectWords(args, 0, 0, "undermoot-admin check");
  Survey survey = readWorld(args.path);
  bool broken = false;
  for (const Finding& finding : checkWorld(survey)) {
    std::cout << finding.text << "\n";
    broken = broken || !finding.note;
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

int runRestore(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--force"});
  const std::vector<std::string>& words = split.operands;
  bool force = has(split, "--force");
  if (words.size() != 1) throw CannotRun{"usage: undermoot-admin restore [--force] [--] SRC"};
  requireFile(args.path);
  Restoring restoring = restoreWorld(args.path, words[0], force);
  for (const Finding& finding : restoring.findings) std::cout << finding.text << "\n";
  if (restoring.damaged && !force) {
    std::cout << words[0] << ": damaged; nothing restored (restore --force takes it all the same)\n";
    return kProblems;
  }
  std::cout << "saved the world as it was to " << restoring.before.path << "\n";
  std::cout << "restored " << restoring.bytes << " bytes from " << words[0] << "\n";
  log.changed("restore", std::to_string(restoring.bytes) + " bytes from " + readableText(words[0]) +
                             ", the world as it was saved to " + readableText(restoring.before.path));
  return kFine;
}

// The tunnels of a cavern with slot `slot` (0 to 5) taken out and the later
// ones moved down, so that the first empty slot still ends the list.
std::array<CavernNumber, kTunnelSlots> withoutSlot(std::array<CavernNumber, kTunnelSlots> tunnels, int slot) {
  for (int i = slot; i + 1 < kTunnelSlots; ++i) tunnels[i] = tunnels[i + 1];
  tunnels[kTunnelSlots - 1] = 0;
  return tunnels;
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

// Takes tunnel SLOT away from cavern N, and with --both the last tunnel of
// the cavern it leads to that leads back to N. An empty slot with tunnels
// after it may be cut too, which closes the gap. A cavern other than 1 is
// never left without a tunnel while a used cavern lies above it: it would
// count as vacant, and BUILD would build over it.
int runCut(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--both"});
  const std::vector<std::string>& words = split.operands;
  bool both = has(split, "--both");
  if (words.size() != 2) throw CannotRun{"usage: undermoot-admin cut [--both] N SLOT"};
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  int slot = parseNumber(words[1], 1, kTunnelSlots, "the tunnel slot");
  requireFile(args.path);
  PosixFileCalls calls;
  CavernFile file(calls, args.path);
  file.open();
  ChangeSection section(file);

  auto tunnels = tunnelsOf(file, number);
  if (number != 1 && tunnels[0] == 0) throw CannotRun{"cavern " + std::to_string(number) + " is vacant"};
  CavernNumber cut = tunnels[slot - 1];
  bool laterTunnel = false;
  for (int i = slot; i < kTunnelSlots; ++i) laterTunnel = laterTunnel || tunnels[i] != 0;
  if (cut == 0 && !laterTunnel) {
    throw CannotRun{"cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " holds no tunnel"};
  }
  auto usedAbove = [&](int below) {
    for (int k = below + 1; k <= kMaxCaverns; ++k) {
      if (file.readNumber(static_cast<CavernNumber>(k), kFirstTunnelItem) != 0) return true;
    }
    return false;
  };
  auto refuseGap = [&](int cavern, const std::array<CavernNumber, kTunnelSlots>& after) {
    if (cavern != 1 && after[0] == 0 && usedAbove(cavern)) {
      throw CannotRun{"cavern " + std::to_string(cavern) +
                      " would be left without a tunnel below used caverns; BUILD would build over it"};
    }
  };

  auto after = withoutSlot(tunnels, slot - 1);
  // The cavern at the other end, 0 for none: a damaged number leads
  // nowhere, and a tunnel of a cavern to itself (only damage makes one) has
  // no other end.
  int target = both ? tunnelTarget(cut).value_or(0) : 0;
  if (target == number) target = 0;
  int backSlot = -1;
  std::array<CavernNumber, kTunnelSlots> targetAfter{};
  if (target != 0) {
    auto targetTunnels = tunnelsOf(file, target);
    for (int i = 0; i < kTunnelSlots && targetTunnels[i] != 0; ++i) {
      if (tunnelTarget(targetTunnels[i]) == number) backSlot = i;
    }
    if (backSlot >= 0) targetAfter = withoutSlot(targetTunnels, backSlot);
  }
  refuseGap(number, after);
  if (backSlot >= 0) refuseGap(target, targetAfter);

  file.writeTunnels(static_cast<CavernNumber>(number), after);
  if (backSlot >= 0) file.writeTunnels(static_cast<CavernNumber>(target), targetAfter);
  section.finish();

  std::string done = "cavern " + std::to_string(number) + ", tunnel " + std::to_string(slot) + " (" +
                     describeTunnel(cut) + ")";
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

// Takes wall line LINE away: the lines below move up one and the bottom
// line becomes empty, so the lines below stay in sight (a view stops at the
// first empty line). Lines LINE to 7 are written as whole records, so that
// nothing of the erased text stays behind a shorter line. Decided and
// written under the exclusive lock, from what the file holds then.
int runErase(const Arguments& args, OperatorLog& log) {
  std::vector<std::string> words = expectWords(args, 2, 2, "undermoot-admin erase N LINE");
  int number = parseNumber(words[0], 1, kMaxCaverns, "the cavern");
  int line = parseNumber(words[1], 1, kWallLines, "the wall line");
  requireFile(args.path);
  PosixFileCalls calls;
  CavernFile file(calls, args.path);
  file.open();
  ChangeSection section(file);
  auto at = static_cast<CavernNumber>(number);
  if (number != 1 && file.readNumber(at, kFirstTunnelItem) == 0) {
    throw CannotRun{"cavern " + std::to_string(number) + " is vacant"};
  }
  std::array<std::string, kWallLines> wall;
  for (int i = 0; i < kWallLines; ++i) {
    try {
      wall[i] = file.readText(at, kFirstWallItem + i);
    } catch (const Failure& failure) {
      // A damaged wall is left as it is: which lines would move is unknown.
      std::cout << "cavern " << number << ", " << itemName(kFirstWallItem + i) << ": " << failure.what()
                << "; nothing erased\n";
      return kProblems;
    }
  }
  std::string erased = wall[line - 1];
  for (int i = line - 1; i + 1 < kWallLines; ++i) wall[i] = wall[i + 1];
  wall[kWallLines - 1].clear();
  ClearedBytes cleared = file.writeWallClean(at, wall, line);
  section.finish();
  std::string done = "cavern " + std::to_string(number) + ", wall line " + std::to_string(line);
  std::string bytes = std::to_string(cleared.bytes) + " bytes cleared";
  std::cout << done << " erased: '" << readableText(erased) << "'; " << bytes << "\n";
  log.changed("erase", done + ", " + bytes);
  return kFine;
}

// Zeros the unused bytes of every record: what scrolled off a wall, and
// the rest of a longer text that a shorter one was written over, stay
// there otherwise, and go into every backup. A record whose text is
// damaged is left as it is: where its text ends is unknown.
int runScrub(const Arguments& args, OperatorLog& log) {
  expectWords(args, 0, 0, "undermoot-admin scrub");
  requireFile(args.path);
  PosixFileCalls calls;
  CavernFile file(calls, args.path);
  file.open();
  ChangeSection section(file);
  ClearedBytes cleared = file.clearUnusedBytes();
  section.finish();
  for (const ClearedBytes::Item& item : cleared.damaged) {
    std::cout << "cavern " << item.cavern << ", " << itemName(item.item) << ": stored length above "
              << kMaxTextLength << "; left as it is\n";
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
    {"erase", "erase N LINE", "take wall line LINE away from cavern N, leaving nothing of it", runErase},
    {"cut", "cut [--both] N SLOT", "take tunnel SLOT away from cavern N (--both: and its way back)", runCut},
    {"scrub", "scrub", "zero the unused bytes of every record, where old lines linger", runScrub},
};

void printHelp() {
  std::cout << "usage: undermoot-admin [-f PATH | --file=PATH] [--] COMMAND [ARGUMENTS]\n"
               "       undermoot-admin --help | --version\n"
               "Looks after the data file of The Undermoot: UMOOTX in the current folder,\n"
               "or PATH. Each change goes to the system log (journalctl -t undermoot).\n\ncommands:\n";
  for (const Command& command : kCommands) {
    std::string usage(command.usage);
    usage.resize(24, ' ');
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
  try {
    const Command* command = chooseCommand(argc, argv, args);
    if (command == nullptr) return kFine;
    PosixSystemLog systemLog;
    OperatorLog log(systemLog,
                    "operator uid " + std::to_string(::getuid()) + " " +
                        visitorOrigin(std::getenv("SSH_CONNECTION"), std::getenv("REMOTE_ADDR"),
                                      std::getenv("REMOTE_HOST")),
                    workingFolder(), args.path);
    try {
      return command->run(args, log);
    } catch (const Failure& failure) {
      std::cerr << "undermoot-admin: " << readableText(args.path) << ": " << failure.what() << "\n";
      log.failure(failure);
    }
  } catch (const CannotRun& problem) {
    std::cerr << "undermoot-admin: " << problem.message << "\n";
  }
  return kCannotRun;
}
