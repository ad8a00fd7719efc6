/*
 * Runs one visit from the welcome to its end, with console, file and log supplied by the caller.
 * The flow is linear: open the file, offer the introduction, show the first cavern, then loop on
 * commands until OUT. The commands share one Visit, which carries the current cavern and the
 * latest answer from step to step. A failure, the break key or a termination leaves this path as
 * an exception, and runVisit turns each into its own closing sequence.
 */
#include "visit/visit_flow.h"

#include <optional>
#include <string_view>

#include "commands/commands.h"
#include "visit/view.h"
#include "visit/visit.h"

namespace {

// The match is exact, so "Yes", "yes " and an empty answer all count as no.
bool asksForIntroduction(const std::string& answer) {
  return answer == "Y" || answer == "YES" || answer == "y" || answer == "yes";
}

// The introduction's pause: the visitor presses Enter, and the answer is
// not used.
void waitForEnter(Console& console) { console.askText(); }

void showIntroduction(Console& console) {
  console.say("");
  console.say("   I SHALL ACT AS YOUR GUIDE THRU 'THE UNDERMOOT .");
  console.say("FEEL FREE TO BROWSE THRU THE CAVERNS AND TUNNELS");
  console.say("WHICH MAKE UP THE UNDERMOOT.");
  console.say("");
  console.say("   ENJOY THE DELECTABLE WRITINGS ON THE WALLS");
  console.say("LEFT BY THOSE WHO'VE COME BEORE YOU.  ADD YOUR OWN");
  console.say("LINES WHENEVER THE CREATIVE URGE STARTS ITCHING.");
  console.say("");
  console.say("   YOU CAN ALSO CREATE A NEW CAVERN (AND NAME IT TOO!)");
  console.say("OR ELSE DIG A TUNNEL FROM THE CAVERN YOU FIND YOURSELF");
  console.say("IN TO ANY OTHER CAVERN OF YOUR CHOICE.");
  console.say("(PRESS ENTER TO CONTINUE)");
  waitForEnter(console);
  console.say("");
  console.say("   AFTER BROWSING AWHILE IN EACH CAVERN, READING THE");
  console.say("GRAFFITI AND WHATNOT, I SHALL ASK YOU:");
  console.say("");
  console.say("WHAT WOULD YOU LIKE TO DO NEXT?");
  console.say("");
  console.say("YOU CAN SAY:");
  console.say("");
  console.say("   WRITE   IF YOU WANT TO ADD SEVERAL LINES OF YOUR OWN");
  console.say("   MOVE    IF YOU WISH TO MOVE ON TO ANOTHER CAVERN");
  console.say("   BUILD   IF YOU WOULD LIKE TO BUILD A NEW CAVERN");
  console.say("           (AND AUTOMATICALLY DIG A TUNNEL TO IT)");
  console.say("   DIG     IF YOU WANT TO DIG A TUNNEL");
  console.say("           (TO AN EXISTING CAVERN)");
  console.say("   OUT     IF YOU'VE DECIDED TO LEAVE 'THE UNDERMOOT'...");
  console.say("           *** IMMEDIATELY ***");
  console.say("");
  console.say("   LET'S GO !!!");
  console.say("(PRESS ENTER TO CONTINUE)");
  waitForEnter(console);
}

void sayFarewell(Console& console) {
  console.say("");
  console.say("THANKS FOR VISITING 'THE UNDERMOOT' WITH ME");
  console.say("");
  console.say("BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!");
  console.say("");
}

struct Command {
  std::string_view word;
  void (*run)(Visit&);
};

// OUT has no entry because it must end the loop, which a run function returning void cannot
// signal.
constexpr Command kCommands[] = {
    {"WRITE", writeOnWall},
    {"MOVE", moveThroughTunnel},
    {"BUILD", buildCavern},
    {"DIG", digTunnel},
};

// Returns after OUT and its farewell.
void commandLoop(Visit& visit) {
  Console& console = visit.console;
  for (;;) {
    console.say("");
    console.sayInline("WHAT WOULD YOU LIKE TO DO NEXT");
    visit.answer = console.askText();
    const Command* chosen = nullptr;
    for (const Command& command : kCommands) {
      if (visit.answer == command.word) chosen = &command;
    }
    // The choice is settled before the command runs, and the answer is not tested again
    // afterwards. A command may therefore overwrite visit.answer with replies to its own
    // questions, even "OUT", without ending the visit.
    if (chosen != nullptr) {
      chosen->run(visit);
    } else if (visit.answer == "OUT") {
      sayFarewell(console);
      return;
    } else {
      console.say("I'M SORRY, BUT THE ONLY WORDS I RECOGNIZE ARE");
      console.say("  WRITE, MOVE, BUILD, DIG, OUT");
    }
  }
}

}  // namespace

void runVisit(Console& console, CavernFile& file, OperatorLog& log) {
  try {
    // A failure that open() returns is only noted and the visit goes on; one that is thrown goes
    // to the handler below.
    if (std::optional<Failure> unflushed = file.open()) log.noted(*unflushed);
    Visit visit(console, file, log);
    console.say("WELCOME TO ... 'THE UNDERMOOT'");
    console.say("");
    console.sayInline("WOULD YOU LIKE AN INTRODUCTION (YES OR NO)");
    visit.answer = console.askText();
    if (asksForIntroduction(visit.answer)) showIntroduction(console);
    // Must come before the loop: it fills visit.current and visit.nextWallLine, which until then
    // hold only their initial values.
    showCavern(visit);
    commandLoop(visit);
    file.close();
    console.finish();
  } catch (const Failure& failure) {
    console.reportFailure(failure.what());
    // Closed before the wait for a key, so that a visitor who lingers there does not keep the file
    // open.
    file.close();
    log.failure(failure);
    console.waitForFinalKey();
  } catch (const BreakKeyPressed&) {
    file.close();
    console.waitForFinalKey();
  } catch (const TerminationRequested&) {
    file.close();
    console.abandon();
  }
}
