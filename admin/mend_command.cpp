// mend: what changes stopped half way left, finished.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "admin/mending.h"

// Finishes what changes stopped between their two writes left, one tunnel
// at a time, each in a change of its own decided from the file as it is
// then, so that visitors wait for no more than one.
int runMend(const Arguments& args, OperatorLog& log) {
  CommandWords split = splitWords(args.words, {"--dry-run"});
  if (!split.operands.empty()) throw CannotRun{"usage: undermoot-admin mend [--dry-run]"};
  const bool dryRun = has(split, "--dry-run");
  std::vector<std::string> unmendable;
  if (dryRun) {
    Survey survey = readWorld(args.path);
    while (std::optional<Mend> mend = nextMend(survey, unmendable = {})) {
      std::cout << mend->text() << "\n";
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
      const auto at = static_cast<CavernNumber>(mend->cavern);
      if (mend->wasVacant) {
        CavernRecord cavern = file.readCavern(at);
        cavern.tunnels = mend->tunnels;
        file.writeCavern(at, cavern);
      } else {
        file.writeTunnels(at, mend->tunnels);
      }
      section.finish();
      std::cout << mend->text() << "\n";
      log.changed("mend", mend->text());
    }
  }
  for (const std::string& line : unmendable) std::cout << line << "\n";
  return unmendable.empty() ? kFine : kProblems;
}
