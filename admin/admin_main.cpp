// undermoot-admin: the operator's tool for a world's data file.
//
//   undermoot-admin [-f PATH] COMMAND [ARGUMENTS]
//
// Exit status: 0 all is well, 1 problems were found, 2 the tool could not
// do what was asked (bad arguments, a file that cannot be opened or read).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/survey.h"
#include "store/cavern_file.h"
#include "store/posix_file_calls.h"

namespace {

constexpr int kFine = 0;
constexpr int kProblems = 1;
constexpr int kCannotRun = 2;

// A reason the tool cannot go on; main prints it on one line.
struct CannotRun {
  std::string message;
};

struct Arguments {
  std::string path = kDataFileName;
  std::vector<std::string> words;  // the command's own arguments
};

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
                    std::to_string(high) + ", not '" + escapeText(word) + "'"};
  }
  return value;
}

void expectWords(const Arguments& args, size_t low, size_t high, const char* usage) {
  if (args.words.size() < low || args.words.size() > high) throw CannotRun{std::string("usage: ") + usage};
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

int runCheck(const Arguments& args) {
  expectWords(args, 0, 0, "undermoot-admin check");
  Survey survey = readWorld(args.path);
  bool broken = false;
  for (const Finding& finding : checkWorld(survey)) {
    std::cout << finding.text << "\n";
    broken = broken || !finding.note;
  }
  return broken ? kProblems : kFine;
}

int runMap(const Arguments& args) {
  expectWords(args, 0, 0, "undermoot-admin map");
  std::cout << mapWorld(readWorld(args.path));
  return kFine;
}

int runShow(const Arguments& args) {
  expectWords(args, 0, 1, "undermoot-admin show [N]");
  std::optional<int> only;
  if (!args.words.empty()) only = parseNumber(args.words[0], 1, kMaxCaverns, "the cavern");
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

// Copies the file byte for byte while the shared lock is held: visitors'
// commands write under the exclusive lock, so the copy holds each of them
// whole or not at all. The copy goes to a temporary name beside DEST first,
// so DEST itself is never half written.
int runBackup(const Arguments& args) {
  expectWords(args, 1, 1, "undermoot-admin backup DEST");
  requireFile(args.path);
  std::string dest = args.words[0];
  struct stat status {};
  if (::stat(dest.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) dest += std::string("/") + kDataFileName;

  PosixFileCalls calls;
  CavernFile file(calls, args.path);
  file.openReadOnly();
  std::string bytes;
  {
    ReadSection section(file);
    int source = calls.open(args.path.c_str(), O_RDONLY, 0);
    if (source < 0) throw CannotRun{args.path + ": " + std::strerror(-source)};
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = calls.pread(source, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
      if (got < 0) {
        calls.close(source);
        throw CannotRun{args.path + ": " + std::strerror(static_cast<int>(-got))};
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    calls.close(source);
  }

  std::string temporary = dest + ".part-" + std::to_string(::getpid());
  int out = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
  if (out < 0) throw CannotRun{temporary + ": " + std::strerror(-out)};
  ssize_t put = calls.pwrite(out, bytes.data(), bytes.size(), 0);
  bool written = put == static_cast<ssize_t>(bytes.size()) && ::fsync(out) == 0;
  int error = written ? 0 : (put < 0 ? static_cast<int>(-put) : errno != 0 ? errno : ENOSPC);
  calls.close(out);
  if (!written || ::rename(temporary.c_str(), dest.c_str()) != 0) {
    if (written) error = errno;
    ::unlink(temporary.c_str());
    throw CannotRun{dest + ": " + std::strerror(error)};
  }
  std::cout << "copied " << bytes.size() << " bytes to " << dest << "\n";
  return kFine;
}

// Takes wall line LINE away: the lines below move up one and the bottom
// line becomes empty, so the lines below stay in sight (a view stops at the
// first empty line). Decided and written under the exclusive lock, from
// what the file holds then.
int runErase(const Arguments& args) {
  expectWords(args, 2, 2, "undermoot-admin erase N LINE");
  int number = parseNumber(args.words[0], 1, kMaxCaverns, "the cavern");
  int line = parseNumber(args.words[1], 1, kWallLines, "the wall line");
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
  file.writeWall(at, wall);
  section.finish();
  std::cout << "cavern " << number << ", wall line " << line << " erased: '" << escapeText(erased) << "'\n";
  return kFine;
}

struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view description;
  int (*run)(const Arguments&);
};

constexpr Command kCommands[] = {
    {"check", "check", "report every broken rule of the world, one line each", runCheck},
    {"map", "map", "the world as a Graphviz graph (undermoot-admin map | dot -Tsvg)", runMap},
    {"show", "show [N]", "list cavern N, or every used cavern", runShow},
    {"backup", "backup DEST", "copy the world to DEST (a file or a folder)", runBackup},
    {"erase", "erase N LINE", "take wall line LINE away from cavern N", runErase},
};

void printHelp() {
  std::cout << "usage: undermoot-admin [-f PATH] COMMAND [ARGUMENTS]\n"
               "Looks after the data file of The Undermoot: UMOOTX in the current folder,\n"
               "or PATH.\n\ncommands:\n";
  for (const Command& command : kCommands) {
    std::string usage(command.usage);
    usage.resize(16, ' ');
    std::cout << "  " << usage << command.description << "\n";
  }
  std::cout << "\nexit status: 0 fine, 1 problems found, 2 could not run\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  Arguments args;
  size_t next = 0;
  try {
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
      printHelp();
      return kFine;
    }
    if (next < words.size() && words[next] == "-f") {
      if (next + 1 >= words.size()) throw CannotRun{"-f needs a path"};
      args.path = words[next + 1];
      next += 2;
    }
    if (next >= words.size()) throw CannotRun{"no command given (see undermoot-admin --help)"};
    const std::string& name = words[next];
    args.words.assign(words.begin() + static_cast<std::ptrdiff_t>(next) + 1, words.end());
    for (const Command& command : kCommands) {
      if (name == command.name) return command.run(args);
    }
    throw CannotRun{"unknown command '" + escapeText(name) + "' (see undermoot-admin --help)"};
  } catch (const CannotRun& problem) {
    std::cerr << "undermoot-admin: " << problem.message << "\n";
  } catch (const Failure& failure) {
    std::cerr << "undermoot-admin: " << args.path << ": " << failure.what() << "\n";
  }
  return kCannotRun;
}
