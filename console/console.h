// The Console: the only channel between the program and its visitor. It
// writes message lines and numbers on an 80-column line, asks for answers
// behind the "? " prompt with the line editor, and owns the ends of a run
// other than OUT: the break key, the termination signals and the failure
// report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "console/terminal.h"
#include "world.h"

// Thrown once the break key has been shown ("*Break*"); the top of the run
// closes the data file and calls waitForFinalKey(). A termination is thrown
// as the TerminationRequested of world.h, from here or from the data file's
// lock wait.
struct BreakKeyPressed {};

class Console {
 public:
  explicit Console(Terminal& terminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void say(std::string_view text);
  void sayInline(std::string_view text);
  void sayNumber(float value);

  std::string askText();
  float askNumber();
  // askText, an empty line, and answers over 56 characters asked again.
  std::string askLine();

  // The failure report: a line end, the message, a line end. The caller
  // then closes the data file and calls waitForFinalKey().
  void reportFailure(std::string_view message);
  // "Hit any key to return to system", when both keyboard and screen are
  // the terminal; then the terminal is given back as it was found.
  void waitForFinalKey();
  // Writes out what is still held; the run is over.
  void finish();
  // The run was told to end: what is still held is dropped, so that a
  // terminal that no longer reads cannot hold the end up.
  void abandon();

 private:
  void writePiece(std::string_view text);
  void writeCharacters(std::string_view text);
  void endLine();
  void flush();
  void actOnSignal();
  std::string readAnswer();
  template <typename Parse>
  auto ask(Parse parse);
  [[noreturn]] void breakRun();
  bool fillInput(int timeoutMs, bool& ended);

  Terminal& terminal_;
  bool interactive_;  // keyboard and screen are both the terminal
  bool outputBroken_ = false;
  int column_ = 0;    // columns used on the current line, 0 to 80
  std::string pending_;  // output not yet handed to the terminal
  std::string input_;    // bytes read but not yet decoded
  size_t inputPos_ = 0;
  KeyDecoder decoder_;
  std::vector<Key> keys_;
};
