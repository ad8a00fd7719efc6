// The Undermoot: a shared, persistent cave world at a text terminal.
#include <cstdlib>

#include "console/characters.h"
#include "console/console.h"
#include "console/posix_terminal.h"
#include "store/cavern_file.h"
#include "store/posix_file_calls.h"
#include "visit/visit_flow.h"

int main() {
  closeInheritedDescriptors();
  installSignalHandlers();
  {
    PosixTerminal terminal;
    PosixFileCalls calls(terminationNoted);
    Console console(terminal, charsetFromLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
    CavernFile file(calls, kDataFileName);
    runVisit(console, file);
  }
  reraiseTerminationSignal();
  return 0;
}
