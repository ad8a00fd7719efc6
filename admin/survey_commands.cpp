// check, map and show: the commands that read the world and change nothing.
#include <iostream>

#include "admin/admin_commands.h"
#include "oplog/readable_text.h"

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
