// The Console: the only channel between the program and its visitor. It
// writes message lines and numbers on an 80-column line, asks for answers
// behind the "? " prompt with the line editor, and owns the ends of a run
// other than OUT: the break key, the termination signals and the failure
// report. On a terminal narrower than 80 columns it breaks the line's rows
// between words itself (RowLayout), the width read again after a resize.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/answer_view.h"
#include "console/keys.h"
#include "console/line_editor.h"
#include "console/row_layout.h"
#include "console/terminal.h"
#include "world.h"

// Thrown once the break key has been shown ("*Break*"); the top of the run
// closes the data file and calls waitForFinalKey(). A termination is thrown
// as the TerminationRequested of world.h, from here or from the data file's
// lock wait.
struct BreakKeyPressed {};

class Console {
 public:
  // `charset`: what the visitor's terminal speaks, for the keys typed at it
  // and the characters shown on it.
  explicit Console(Terminal& terminal, Charset charset = Charset::kUtf8);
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
  // How the typing of an answer ended; kTyping while it goes on.
  enum class AnswerEnd { kTyping, kEnter, kBreak, kSuspend, kRedraw };
  // The answer being typed.
  struct Typing {
    LineEditor editor;
    AnswerView view;
    int columns = 0;       // the terminal's width the view lays the answer out for
    bool tookKey = false;  // any key at all: input that ends after one gives the answer
    int bells = 0;         // keys refused since the answer was last drawn
  };

  // How the characters written go into the rows of a narrow terminal.
  enum class Flow { kWords, kTyped };

  void writePiece(std::string_view text);
  void writeCharacters(std::string_view text, Flow flow = Flow::kWords);
  void noticeWidth();
  bool narrow() const { return rows_.width() < kConsoleWidth; }
  int answerColumn();
  void dropOutput();
  int columnsOf(std::string_view text) const;
  void endLine();
  void flush();
  void actOnSignal();
  template <typename Parse>
  auto ask(Parse parse);
  [[noreturn]] void breakRun();

  std::string readAnswer();
  AnswerEnd typeInput(Typing& typing);
  AnswerEnd applyKeys(Typing& typing);
  AnswerEnd waitForInput(Typing& typing);
  ReadStatus fillInput(int timeoutMs);
  void drawAnswer(Typing& typing);
  void showWholeAnswer(Typing& typing);
  void suspendAnswer(Typing& typing);
  void redrawAnswer(Typing& typing);

  Terminal& terminal_;
  bool interactive_;  // keyboard and screen are both the terminal
  Charset charset_;
  // The output can no longer be written (a closed pipe, a hung-up
  // terminal): whatever is said from then on is dropped, never retried.
  bool outputBroken_ = false;
  int column_ = 0;       // columns used on the current line, 0 to 80
  std::string pending_;  // output not yet handed to the terminal
  std::string input_;    // bytes read from the keyboard side
  size_t inputPos_ = 0;  // how much of input_ has gone to the decoder
  KeyDecoder decoder_;   // lives from answer to answer: a key may straddle two
  std::vector<Key> keys_;  // keys decoded but not yet applied
  // The rows of a terminal narrower than the line; as wide as the line
  // (and not used) on a wider one, a file or a pipe.
  RowLayout rows_{kConsoleWidth};
};
