// The operator's tool's commands, each in a file of its own (or with its
// small family), and what they share: the words of a command line, the
// world opened as a command opens it, and the tool's exit statuses.
// admin_main.cpp holds the table of commands and the shared parsing.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/held_signals.h"
#include "admin/survey.h"
#include "oplog/operator_log.h"
#include "store/cavern_file.h"
#include "store/posix_file_calls.h"

constexpr int kFine = 0;
constexpr int kProblems = 1;
constexpr int kCannotRun = 2;

struct Arguments {
  std::string path = kDataFileName;
  std::vector<std::string> words;  // the command's own arguments
};

// A command's words: its options, given anywhere before a "--", and the
// rest. A word that starts with "-" and is none of `options` (nor of
// `valued`, the options that take the next word as their value, as in
// "--keep 14") is refused, so that a mistyped option is never taken for a
// file name; after "--" every word is taken as it is.
struct CommandWords {
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> values;  // a valued option and its word
  std::vector<std::string> operands;
};
CommandWords splitWords(const std::vector<std::string>& words, std::initializer_list<std::string_view> options,
                        std::initializer_list<std::string_view> valued = {});
bool has(const CommandWords& words, std::string_view option);
// The word given to a valued option, the last one when given twice.
std::optional<std::string> valueOf(const CommandWords& words, std::string_view option);

// A whole number from `low` to `high`, digits only; `what` names it in the
// refusal. At most nine digits, so that it fits an int.
int parseNumber(const std::string& word, int low, int high, const char* what);

// The command's operands, between `low` and `high` of them, and no options.
std::vector<std::string> expectWords(const Arguments& args, size_t low, size_t high, const char* usage);

std::optional<int64_t> fileSize(const std::string& path);
// Refuses a path that is not there or is not an ordinary file.
void requireFile(const std::string& path);

// The world as a command opens it: only a file that is there already (the
// tool makes a world only where kChangeOrCreate asks, for cavern 1's texts,
// and then as the program makes one), and a wait for its lock ended by a
// termination.
struct OpenWorld {
  enum class Access { kRead, kChange, kChangeOrCreate };
  OpenWorld(const std::string& path, Access access);
  OpenWorld(const OpenWorld&) = delete;
  OpenWorld& operator=(const OpenWorld&) = delete;

  PosixFileCalls calls{endNoted};
  CavernFile file;
  bool created = false;  // there was no world: this made it
  std::optional<Failure> unflushed;  // the folder of a world made here, not flushed
};

// Reads the whole world under the shared lock, so that no visitor's command
// is half in it, without changing a byte.
Survey readWorld(const std::string& path);

// "cavern 4", "caverns 4 and 5", "caverns 3, 4 and 5".
std::string cavernList(const std::vector<int>& numbers);

// For the commands that cut tunnels (cut_command.cpp): a cavern's six
// tunnels as the file holds them, a tunnel described for a report, and the
// refusal of a change that would leave used caverns with no tunnel.
std::array<CavernNumber, kTunnelSlots> tunnelsOf(CavernFile& file, int number);
void refuseEmptied(const std::vector<int>& emptied, const std::string& what);

// The commands, each given the command line and the operator's log.
int runCheck(const Arguments& args, OperatorLog& log);
int runMap(const Arguments& args, OperatorLog& log);
int runShow(const Arguments& args, OperatorLog& log);
int runBackup(const Arguments& args, OperatorLog& log);
int runRestore(const Arguments& args, OperatorLog& log);
int runErase(const Arguments& args, OperatorLog& log);
int runScrub(const Arguments& args, OperatorLog& log);
int runCut(const Arguments& args, OperatorLog& log);
int runVacate(const Arguments& args, OperatorLog& log);
int runMend(const Arguments& args, OperatorLog& log);
int runName(const Arguments& args, OperatorLog& log);
int runCreator(const Arguments& args, OperatorLog& log);
int runWrite(const Arguments& args, OperatorLog& log);
