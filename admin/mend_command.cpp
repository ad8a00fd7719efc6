// mend: what changes stopped half way left, settled.
#include <iostream>

#include "admin/admin_commands.h"
#include "admin/cannot_run.h"
#include "admin/mending.h"

namespace {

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

}  // namespace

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
