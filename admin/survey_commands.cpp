// check, map and show: the commands that read the world and change nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "admin/admin_commands.h"
#include "oplog/readable_text.h"

namespace {

// Whether standard output is a stream of the journal, which systemd names
// in JOURNAL_STREAM ("device:inode") for a service's output: a line that
// starts with "<3>" is logged there at priority err, every other at info.
bool outputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char after = 0;
  struct stat status {};
  return stream != nullptr && std::sscanf(stream, "%llu:%llu%c", &device, &inode, &after) == 2 &&
         ::fstat(STDOUT_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace

// Every finding on a line of its own; in the journal (undermoot-backup's
// daily check), each broken rule at priority err, so that it stands out.
int runCheck(const Arguments& args, OperatorLog&) {
  expectWords(args, 0, 0, "undermoot-admin check");
  Survey survey = readWorld(args.path);
  std::vector<Finding> findings = checkWorld(survey);
  bool broken = false;
  const bool journal = outputIsJournal();
  for (const Finding& finding : findings) {
    std::cout << (journal && !finding.note ? "<3>" : "") << finding.text << "\n";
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
