#include "console/console.h"

#include "console/answer_view.h"
#include "console/answers.h"
#include "console/characters.h"
#include "world.h"

namespace {

// The key wait pauses first, so that a key still held when the run ended
// does not answer it.
constexpr int kFinalKeyPauseMs = 300;
constexpr size_t kInputBlock = 4096;

constexpr std::string_view kPrompt = "? ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBreakShown = "*Break*";
constexpr char kBell = '\a';

// The width of a row: a terminal as wide as the line or wider, or of an
// unknown width, shows the line as it is.
int rowWidthOf(int terminalColumns) {
  return terminalColumns > 0 && terminalColumns < kConsoleWidth ? terminalColumns : kConsoleWidth;
}

}  // namespace

Console::Console(Terminal& terminal, Charset charset)
    : terminal_(terminal),
      interactive_(terminal.inputIsTerminal() && terminal.outputIsTerminal()),
      charset_(charset),
      decoder_(terminal.inputIsTerminal(), charset) {
  noticeWidth();
  terminal_.enterRawMode();
}

Console::~Console() { finish(); }

void Console::say(std::string_view text) {
  writePiece(text);
  endLine();
}

void Console::sayInline(std::string_view text) { writePiece(text); }

void Console::sayNumber(float value) { writePiece(formatNumber(value)); }

void Console::writePiece(std::string_view text) {
  // A signal noted meanwhile is acted on here, at the start of a line, and
  // never in the middle of one.
  if (column_ == 0) actOnSignal();
  int left = kConsoleWidth - column_;
  if (columnsOf(text) > left && column_ > 0) endLine();
  writeCharacters(text);
}

int Console::columnsOf(std::string_view text) const {
  if (!terminal_.outputIsTerminal()) return static_cast<int>(text.size());
  int columns = 0;
  for (size_t at = 0; at < text.size();) {
    ShownCharacter shown = shownCharacterAt(text, at, charset_);
    columns += shown.columns;
    at += shown.length;
  }
  return columns;
}

// The terminal's width takes effect at the next piece: what is on the
// screen stays as it was drawn.
void Console::noticeWidth() {
  if (!terminal_.outputIsTerminal()) return;
  int width = rowWidthOf(terminal_.columns());
  if (width == rows_.width()) return;
  if (width == kConsoleWidth) {
    // The line goes on as it is; what the rows held goes first.
    rows_.release(pending_);
  } else if (!narrow()) {
    // The 80-column line so far stands on one row.
    rows_.resumeAt(column_);
  }
  rows_.setWidth(width, pending_);
}

void Console::writeCharacters(std::string_view text, Flow flow) {
  if (!terminal_.outputIsTerminal()) {
    // A file or pipe gets every byte as it is, and no line end it was not
    // given; the 80-column count goes on all the same.
    for (char c : text) {
      if (column_ == kConsoleWidth) column_ = 0;
      pending_ += c;
      ++column_;
    }
    return;
  }
  noticeWidth();
  for (size_t at = 0; at < text.size();) {
    ShownCharacter shown = shownCharacterAt(text, at, charset_);
    // The 80-column line is kept here, so a wider terminal shows the same
    // layout; a wide character that would start in the last column goes to
    // the next line, and a zero-width one stays with the one before it.
    if (shown.columns > 0 && column_ + shown.columns > kConsoleWidth) endLine();
    // A text from the data file may hold any byte; on the screen what could
    // drive the terminal (a control, a broken or unknown character) is
    // shown as "?".
    std::string_view bytes = shown.replaced ? std::string_view("?") : text.substr(at, shown.length);
    if (!narrow()) {
      pending_.append(bytes);
    } else if (flow == Flow::kTyped) {
      rows_.putTyped(bytes, shown.columns, pending_);
    } else {
      rows_.put(bytes, shown.columns, pending_);
    }
    column_ += shown.columns;
    at += shown.length;
  }
}

void Console::endLine() {
  if (narrow()) {
    rows_.endLine(pending_);
  } else {
    pending_ += kLineEnd;
  }
  column_ = 0;
}

// Where an answer begins on its row: what the rows held is written first.
int Console::answerColumn() {
  if (!narrow()) return column_;
  rows_.release(pending_);
  return rows_.column();
}

void Console::dropOutput() {
  rows_.release(pending_);
  pending_.clear();
}

void Console::flush() {
  // Everything said is on the screen before the console waits.
  if (narrow()) rows_.release(pending_);
  if (outputBroken_) {
    pending_.clear();
    return;
  }
  if (pending_.empty()) return;
  if (!terminal_.write(pending_)) {
    outputBroken_ = true;
    pending_.clear();
    if (terminal_.takeSignal() == PendingSignal::kTerminate) throw TerminationRequested{};
    throw Failure(FailureKind::kTerminal, "Device I/O error", 0, "write to the terminal");
  }
  pending_.clear();
}

void Console::actOnSignal() {
  switch (terminal_.takeSignal()) {
    case PendingSignal::kNone:
    case PendingSignal::kResize:  // the width is read again at the next piece
      return;
    case PendingSignal::kBreak:
      breakRun();
    case PendingSignal::kTerminate:
      dropOutput();
      throw TerminationRequested{};
    case PendingSignal::kSuspend:
      if (interactive_) {
        flush();
        terminal_.suspend();
      }
      return;
    case PendingSignal::kContinue:
      terminal_.resumeRawMode();
      return;
  }
}

void Console::breakRun() {
  input_.clear();
  inputPos_ = 0;
  terminal_.discardTypeahead();
  // It goes whole to the next row when it does not fit behind the answer.
  noticeWidth();
  if (narrow()) rows_.allowBreak(pending_);
  writeCharacters(kBreakShown);
  try {
    flush();
  } catch (const Failure&) {
    // The output is gone; the run ends all the same.
  }
  throw BreakKeyPressed{};
}

// Asks until the line parses: a refused line gets an empty line below it
// ("Overflow" for a value out of range) and "Redo from start".
template <typename Parse>
auto Console::ask(Parse parse) {
  for (;;) {
    writeCharacters(kPrompt);
    std::string line = readAnswer();
    endLine();
    auto answer = parse(line);
    if (answer.status == AnswerStatus::kAccepted) return answer.value;
    endLine();
    if (answer.status == AnswerStatus::kOverflow) say("Overflow");
    say("Redo from start");
  }
}

std::string Console::askText() { return ask(parseTextAnswer); }

float Console::askNumber() { return ask(parseNumberAnswer); }

std::string Console::askLine() {
  for (;;) {
    std::string answer = askText();
    say("");
    if (answer.size() <= static_cast<size_t>(kMaxLineLength)) return answer;
    say("I'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.");
    say("TRY AGAIN");
  }
}

ReadStatus Console::fillInput(int timeoutMs) {
  if (inputPos_ == input_.size()) {
    input_.clear();
    inputPos_ = 0;
  }
  char block[kInputBlock];
  ReadResult result = terminal_.read(block, sizeof block, timeoutMs);
  if (result.status == ReadStatus::kData) input_.append(block, result.count);
  return result.status;
}

Console::AnswerEnd Console::applyKeys(Typing& typing) {
  AnswerEnd end = AnswerEnd::kTyping;
  for (const Key& key : keys_) {
    typing.tookKey = true;
    if (key.code == KeyCode::kEnter) {
      end = AnswerEnd::kEnter;
    } else if (key.code == KeyCode::kBreak) {
      end = AnswerEnd::kBreak;
    } else if (key.code == KeyCode::kSuspend && interactive_) {
      end = AnswerEnd::kSuspend;
    } else if (!typing.editor.apply(key)) {
      ++typing.bells;
    }
    // Keys decoded along with the one that ended the answer are dropped.
    if (end != AnswerEnd::kTyping) break;
  }
  keys_.clear();
  return end;
}

Console::AnswerEnd Console::typeInput(Typing& typing) {
  // Byte by byte, so that the bytes after the end of this answer stay for
  // the next one.
  while (inputPos_ < input_.size()) {
    decoder_.feed(static_cast<unsigned char>(input_[inputPos_++]), keys_);
    if (AnswerEnd end = applyKeys(typing); end != AnswerEnd::kTyping) return end;
  }
  return AnswerEnd::kTyping;
}

Console::AnswerEnd Console::waitForInput(Typing& typing) {
  ReadStatus status = fillInput(decoder_.waitingMs());
  if (status == ReadStatus::kData) return AnswerEnd::kTyping;
  switch (terminal_.takeSignal()) {
    case PendingSignal::kNone:
      break;
    case PendingSignal::kTerminate:
      dropOutput();
      throw TerminationRequested{};
    case PendingSignal::kBreak:
      return AnswerEnd::kBreak;
    case PendingSignal::kSuspend:
      return interactive_ ? AnswerEnd::kSuspend : AnswerEnd::kTyping;
    case PendingSignal::kContinue:
      // Stopped from outside and continued: the settings may be a shell's.
      terminal_.resumeRawMode();
      return interactive_ ? AnswerEnd::kRedraw : AnswerEnd::kTyping;
    case PendingSignal::kResize:
      if (interactive_ && terminal_.columns() != typing.columns) return AnswerEnd::kRedraw;
      return AnswerEnd::kTyping;
  }
  // Nothing came within the wait: a key half read is complete (a lone Esc)
  // or dropped.
  decoder_.timeOut(keys_);
  AnswerEnd end = applyKeys(typing);
  bool ended = status == ReadStatus::kEnded || status == ReadStatus::kFailed;
  if (ended && end == AnswerEnd::kTyping) {
    // Answers from a file that ends in the middle of one still give it.
    if (!typing.tookKey) throw Failure(FailureKind::kInputEnded, "Input past end of file");
    return AnswerEnd::kEnter;
  }
  return end;
}

void Console::drawAnswer(Typing& typing) {
  if (typing.bells > 0 && terminal_.outputIsTerminal()) pending_.append(static_cast<size_t>(typing.bells), kBell);
  typing.bells = 0;
  if (interactive_) pending_ += typing.view.update(typing.editor.text, typing.editor.cursor);
}

void Console::showWholeAnswer(Typing& typing) {
  if (interactive_) {
    // The cursor goes to the end, so the whole answer stays in sight.
    pending_ += typing.view.update(typing.editor.text, typing.editor.text.size());
    column_ = typing.view.endColumn();
    if (narrow()) rows_.resumeAt(column_);
  } else {
    // Typed answers wrap anywhere, as the line editor lays them out.
    writeCharacters(typing.editor.text, Flow::kTyped);
  }
}

void Console::suspendAnswer(Typing& typing) {
  // The answer so far is left on the screen; once the job is continued it
  // is drawn again behind a new prompt, below whatever the shell said.
  pending_ += typing.view.update(typing.editor.text, typing.editor.text.size());
  endLine();
  flush();
  terminal_.suspend();
  redrawAnswer(typing);
}

void Console::redrawAnswer(Typing& typing) {
  if (column_ != 0) endLine();
  writeCharacters(kPrompt);
  typing.columns = terminal_.columns();
  typing.view = AnswerView(answerColumn(), typing.columns, charset_);
}

std::string Console::readAnswer() {
  actOnSignal();
  flush();
  int columns = terminal_.columns();
  Charset units = terminal_.inputIsTerminal() ? charset_ : Charset::kSingleByte;
  Typing typing{LineEditor(units), AnswerView(answerColumn(), columns, charset_), columns};
  // A resize noticed since the prompt was laid out: the prompt again, for
  // the width the answer is drawn in.
  AnswerEnd end = interactive_ && rowWidthOf(columns) != rows_.width() ? AnswerEnd::kRedraw : AnswerEnd::kTyping;
  for (;;) {
    if (end == AnswerEnd::kTyping) end = typeInput(typing);
    drawAnswer(typing);
    switch (end) {
      case AnswerEnd::kEnter:
        showWholeAnswer(typing);
        return typing.editor.text;
      case AnswerEnd::kBreak:
        showWholeAnswer(typing);
        breakRun();
      case AnswerEnd::kSuspend:
        suspendAnswer(typing);
        end = AnswerEnd::kTyping;
        continue;
      case AnswerEnd::kRedraw:
        // A resize (some terminals reflow the rows already drawn, some do
        // not) or a stop from outside: the answer again on a line of its own.
        redrawAnswer(typing);
        end = AnswerEnd::kTyping;
        continue;
      case AnswerEnd::kTyping:
        break;
    }
    flush();
    end = waitForInput(typing);
  }
}

void Console::reportFailure(std::string_view message) {
  endLine();
  writeCharacters(message);
  endLine();
  try {
    flush();
  } catch (const Failure&) {
    // Nowhere left to report it.
  } catch (const TerminationRequested&) {
  }
}

void Console::waitForFinalKey() {
  if (interactive_ && !outputBroken_) {
    if (column_ != 0) endLine();
    writeCharacters("Hit any key to return to system");
    try {
      flush();
      terminal_.pause(kFinalKeyPauseMs);
      terminal_.discardTypeahead();
      input_.clear();
      inputPos_ = 0;
      char block[kInputBlock];
      if (terminal_.read(block, sizeof block, -1).status == ReadStatus::kData) {
        // The rest of a key that sends a sequence must not reach the shell.
        while (terminal_.read(block, sizeof block, kEscapeWaitMs).status == ReadStatus::kData) {
        }
      }
      endLine();
    } catch (const Failure&) {
    } catch (const TerminationRequested&) {
    }
  }
  finish();
}

void Console::abandon() {
  dropOutput();
  finish();
}

void Console::finish() {
  try {
    flush();
  } catch (const Failure&) {
  } catch (const TerminationRequested&) {
  }
  terminal_.leaveRawMode();
}
