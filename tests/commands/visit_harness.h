// A whole visit run in-process: runVisit over a scripted, piped FakeTerminal
// and a CavernFile kept in memory, with data files spelled out item by item
// (support/cavern_images.h) and transcripts written line by line, as the
// visitor reads them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "store/cavern_file.h"
#include "support/cavern_images.h"
#include "support/fake_system_log.h"
#include "support/fake_terminal.h"
#include "support/memory_file_calls.h"
#include "visit/visit_flow.h"

namespace harness {

using namespace images;

// --- Transcripts ------------------------------------------------------------

// Each text followed by the CR LF that piped output uses.
inline std::string lines(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\r\n";
  return out;
}

// The welcome and the introduction offer answered with `answer` (no
// introduction unless the answer asks for it).
inline std::string welcome(const std::string& answer = "N") {
  return lines({"WELCOME TO ... 'THE UNDERMOOT'", "", "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? " + answer});
}

// The introduction, row by row, with its two pauses answered by ENTER.
inline std::string introduction() {
  return lines({"",
                "   I SHALL ACT AS YOUR GUIDE THRU 'THE UNDERMOOT .",
                "FEEL FREE TO BROWSE THRU THE CAVERNS AND TUNNELS",
                "WHICH MAKE UP THE UNDERMOOT.",
                "",
                "   ENJOY THE DELECTABLE WRITINGS ON THE WALLS",
                "LEFT BY THOSE WHO'VE COME BEORE YOU.  ADD YOUR OWN",
                "LINES WHENEVER THE CREATIVE URGE STARTS ITCHING.",
                "",
                "   YOU CAN ALSO CREATE A NEW CAVERN (AND NAME IT TOO!)",
                "OR ELSE DIG A TUNNEL FROM THE CAVERN YOU FIND YOURSELF",
                "IN TO ANY OTHER CAVERN OF YOUR CHOICE.",
                "(PRESS ENTER TO CONTINUE)",
                "? ",
                "",
                "   AFTER BROWSING AWHILE IN EACH CAVERN, READING THE",
                "GRAFFITI AND WHATNOT, I SHALL ASK YOU:",
                "",
                "WHAT WOULD YOU LIKE TO DO NEXT?",
                "",
                "YOU CAN SAY:",
                "",
                "   WRITE   IF YOU WANT TO ADD SEVERAL LINES OF YOUR OWN",
                "   MOVE    IF YOU WISH TO MOVE ON TO ANOTHER CAVERN",
                "   BUILD   IF YOU WOULD LIKE TO BUILD A NEW CAVERN",
                "           (AND AUTOMATICALLY DIG A TUNNEL TO IT)",
                "   DIG     IF YOU WANT TO DIG A TUNNEL",
                "           (TO AN EXISTING CAVERN)",
                "   OUT     IF YOU'VE DECIDED TO LEAVE 'THE UNDERMOOT'...",
                "           *** IMMEDIATELY ***",
                "",
                "   LET'S GO !!!",
                "(PRESS ENTER TO CONTINUE)",
                "? "});
}

// The view of a cavern, from its two empty lines to its last wall line.
inline std::string viewOf(const std::string& name, const std::string& creator,
                          const std::vector<std::string>& shownWall) {
  std::string out = lines({"", "", "YOU ARE NOW IN ...", "'" + name + "'", "", "WHICH WAS CREATED BY " + creator, ""});
  if (shownWall.empty()) return out + lines({"THE WALLS ARE EMPTY HERE"});
  out += lines({"THIS IS WRITTEN ON THE WALLS:", ""});
  for (const std::string& line : shownWall) out += line + "\r\n";
  return out;
}

inline std::string view(const std::string& name, const std::string& creator,
                        std::initializer_list<std::string> shownWall = {}) {
  return viewOf(name, creator, shownWall);
}

// The command prompt answered with `command`.
inline std::string prompt(const std::string& command) {
  return lines({"", "WHAT WOULD YOU LIKE TO DO NEXT? " + command});
}

inline std::string farewell() {
  return lines({"", "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME", "",
                "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!", ""});
}

// The OUT command and its farewell.
inline std::string out() { return prompt("OUT") + farewell(); }

// An answer to askLine: the prompt, the answer, and the empty line after it.
inline std::string entry(const std::string& answer) { return lines({"? " + answer, ""}); }

inline std::string writeHeader() {
  return lines({"WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,", "TYPE THE WORD  END  .", ""});
}

// MOVE's list: one line per tunnel, then the empty line.
inline std::string tunnelList(std::initializer_list<std::string> names) {
  std::string out = lines({"TUNNELS LEAD TO:"});
  int number = 0;
  for (const std::string& name : names) out += lines({" " + std::to_string(++number) + "   '" + name + "'"});
  return out + lines({""});
}

inline std::string buildDialogue(const std::string& name, const std::string& creator) {
  return lines({"WHAT WILL THE NAME OF THE NEW CAVERN BE?", "? " + name, "", "AND YOUR NAME IS? " + creator}) +
         lines({"STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING", "TO WORK.", "",
                "RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER"});
}

inline std::string buildDone() {
  return lines({"  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'",
                "YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE"});
}

inline std::string digQuestion(const std::string& wanted) {
  return lines({"THE MINERS ARE STANDING BY FOR DRILLING ...",
                "WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?", "? " + wanted});
}

inline std::string digWork() {
  return lines({"OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.", "STAND CLEAR FOR FALLING ROCKS!!!!!!", "",
                "   RUMBLE   RUMBLE   RUMBLE"});
}

inline std::string digDone() { return lines({"", "         ALL CLEAR"}); }

inline std::string digNotFound() {
  return lines({"HMMM ... CAN'T FIND THAT NAME ON MY LIST", "MAYBE YOU LEFT OUT SOME SPACES OR MISSED A LETTER -",
                "I NEED TO HAVE THE NAME EXACTLY AS ITS TYPED OUT"});
}

inline std::string sixTunnels() {
  return lines({"THIS CAVERN HAS SIX TUNNELS ALREADY; ANY MORE AND", "THERE WON'T BE ROCK LEFT TO WRITE GRAFFITI ON!"});
}

// --- The run ----------------------------------------------------------------

// One visit over piped input and output. Answers are typed each followed by
// a carriage return, as a pipe delivers them.
struct VisitRun {
  explicit VisitRun(std::string image, bool exists = true) : calls(std::move(image), exists) {}

  void answer(const std::string& text) { terminal.type(text + "\r"); }
  void answers(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) answer(t);
  }

  // Runs the visit to its end; gives the transcript.
  const std::string& run() {
    {
      Console console(terminal);
      CavernFile file(calls, "UMOOTX");
      runVisit(console, file, log);
    }
    return terminal.output;
  }

  const std::string& file() const { return calls.contents; }

  FakeTerminal terminal{false, false};
  MemoryFileCalls calls;
  FakeSystemLog systemLog;
  OperatorLog log{systemLog, "visitor from 192.0.2.7", "/worlds/test", "UMOOTX"};
};

}  // namespace harness
