// undermoot-admin: the operator's tool for a world's data file.
//
//   undermoot-admin [-f PATH | --file=PATH] [--] COMMAND [ARGUMENTS]
//
// Exit status: 0 all is well, 1 problems were found, 2 the tool could not
// do what was asked (bad arguments, a file that cannot be opened or read).
// Each change of the world goes to the system log, as the program's own do.
// This file holds the table of commands and the parsing they share; each
// command is in a file of its own beside it.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "admin/held_signals.h"
#include "oplog/operator_log.h"
#include "oplog/posix_system_log.h"
#include "oplog/readable_text.h"

CommandWords splitWords(const std::vector<std::string>& words, std::initializer_list<std::string_view> options,
                        std::initializer_list<std::string_view> valued) {
  CommandWords split;
  bool ended = false;
  auto among = [](const std::string& word, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), word) != names.end();
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!ended && word == "--") {
      ended = true;
    } else if (!ended && among(word, valued)) {
      if (i + 1 == words.size()) throw CannotRun{readableText(word) + " needs a value"};
      split.values.emplace_back(word, words[++i]);
    } else if (!ended && word.size() > 1 && word[0] == '-') {
      if (!among(word, options)) throw CannotRun{"unknown option '" + readableText(word) + "'"};
      split.options.push_back(word);
    } else {
      split.operands.push_back(word);
    }
  }
  return split;
}

std::optional<std::string> valueOf(const CommandWords& words, std::string_view option) {
  std::optional<std::string> value;
  for (const auto& [name, word] : words.values) {
    if (name == option) value = word;
  }
  return value;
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

OpenWorld::OpenWorld(const std::string& path, Access access) : file(calls, path) {
  struct stat status {};
  created = access == Access::kChangeOrCreate && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
  if (!created) requireFile(path);
  if (access == Access::kRead) {
    file.openReadOnly();
  } else {
    unflushed = file.open();
  }
}

int parseNumber(const std::string& word, int low, int high, const char* what) {
  constexpr size_t kMostDigits = 9;
  bool digits = !word.empty() && word.size() <= kMostDigits;
  for (char c : word) digits = digits && c >= '0' && c <= '9';
  int value = digits ? std::stoi(word) : -1;
  if (value < low || value > high) {
    throw CannotRun{std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + readableText(word) + "'"};
  }
  return value;
}

std::vector<std::string> expectWords(const Arguments& args, size_t low, size_t high, const char* usage) {
  std::vector<std::string> words = splitWords(args.words, {}).operands;
  if (words.size() < low || words.size() > high) throw CannotRun{std::string("usage: ") + usage};
  return words;
}

Survey readWorld(const std::string& path) {
  OpenWorld world(path, OpenWorld::Access::kRead);
  SignalsHeld held;
  ReadSection section(world.file);
  return surveyWorld(world.file, fileSize(path).value_or(0));
}

std::string cavernList(const std::vector<int>& numbers) {
  std::string list = numbers.size() == 1 ? "cavern " : "caverns ";
  for (size_t i = 0; i < numbers.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
  }
  return list;
}

namespace {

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
    {"backup", "backup --keep N FOLDER", "a dated copy in FOLDER, and the dated ones beyond the newest N removed",
     runBackup},
    {"restore", "restore [--force] SRC", "put the world in SRC in place of this one, saving it first", runRestore},
    {"restore", "restore --cavern N SRC", "put cavern N's name, creator and wall back from SRC, tunnels as they are",
     runRestore},
    {"erase", "erase N LINE|name|creator", "take a wall line, the name or the creator of cavern N away for good",
     runErase},
    {"cut", "cut N SLOT", "take tunnel SLOT away from cavern N, and its way back", runCut},
    {"vacate", "vacate N", "empty the top cavern N for good, and cut the tunnels to it", runVacate},
    {"mend", "mend [--dry-run]", "finish the tunnels that changes stopped half way left", runMend},
    {"name", "name N TEXT", "set cavern N's name (cavern 1's too, which no visitor names)", runName},
    {"creator", "creator N TEXT", "set cavern N's creator", runCreator},
    {"write", "write N TEXT", "put TEXT on cavern N's wall, as a visitor's WRITE would", runWrite},
    {"scrub", "scrub", "zero the unused bytes of every record, where old lines linger", runScrub},
};

// Where the descriptions start in --help; a usage too long to leave two blanks
// before it has its description on the next line, so that none is cut.
constexpr size_t kUsageColumn = 26;

void printHelp() {
  std::cout << "usage: undermoot-admin [-f PATH | --file=PATH] [--] COMMAND [ARGUMENTS]\n"
               "       undermoot-admin --help | --version\n"
               "Looks after the data file of The Undermoot: UMOOTX in the current folder,\n"
               "or PATH. Each change goes to the system log (journalctl -t undermoot).\n\ncommands:\n";
  for (const Command& command : kCommands) {
    std::string usage(command.usage);
    const bool own = usage.size() + 2 > kUsageColumn;
    usage.resize(own ? usage.size() : kUsageColumn, ' ');
    std::cout << "  " << usage << (own ? "\n  " + std::string(kUsageColumn, ' ') : "") << command.description << "\n";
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
