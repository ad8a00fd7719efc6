// The Undermoot: a shared, persistent cave world at a text terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "console/characters.h"
#include "console/console.h"
#include "console/posix_terminal.h"
#include "oplog/operator_log.h"
#include "oplog/posix_system_log.h"
#include "store/cavern_file.h"
#include "store/posix_file_calls.h"
#include "visit/visit_flow.h"

namespace {

constexpr int kUsageError = 2;
constexpr const char* kUsage = "usage: undermoot [--help | --version]\n";
constexpr const char* kHelp =
    "\n"
    "A visit of The Undermoot, a shared, persistent cave world, at this terminal.\n"
    "Start it without arguments in the folder that holds the world's data file\n"
    "UMOOTX (made there when it is missing); every visitor of one world starts it\n"
    "in the same folder. See undermoot(6).\n";

// --help and --version, each alone, are the only arguments. They are
// answered before anything else is done, so that no file is opened or made;
// nothing when there are no arguments, and a visit follows.
std::optional<int> answerArguments(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("undermoot %s\n", UNDERMOOT_VERSION);
    return 0;
  }
  std::fprintf(stderr, "undermoot: no arguments but --help or --version, each alone\n%s", kUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = answerArguments(argc, argv)) return *status;
  closeInheritedDescriptors();
  installSignalHandlers();
  {
    PosixTerminal terminal;
    PosixFileCalls calls(terminationNoted);
    PosixSystemLog systemLog;
    OperatorLog log(systemLog,
                    "visitor " + visitorOrigin(std::getenv("SSH_CONNECTION"), std::getenv("REMOTE_ADDR"),
                                               std::getenv("REMOTE_HOST")),
                    workingFolder(), kDataFileName);
    Console console(terminal, charsetFromLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
    CavernFile file(calls, kDataFileName);
    runVisit(console, file, log);
  }
  reraiseTerminationSignal();
  return 0;
}
