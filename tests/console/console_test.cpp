// The Console through a scripted terminal: the piece writer, the ask
// operations and their refusals, answers from a pipe, the break key and the
// termination signals, the failure report and the final key wait. What a
// screen shows is checked through the screen emulator; what a file or pipe
// gets is checked byte for byte.
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/screen.h"
#include "world.h"

namespace {

// The text of the final key wait, written out here so that a change of its wording in the console
// shows up as a failure. It has 31 characters, so it takes one row at 80 columns and two rows at
// 20.
const std::string kHitAnyKey = "Hit any key to return to system";

std::string repeat(size_t n, char c) { return std::string(n, c); }

// What the output shows on a screen `width` columns wide.
Screen shown(const FakeTerminal& terminal, int width = 80) {
  // Forty rows are more than any dialogue here prints, so nothing scrolls away and row numbers
  // count from the first line written. All output since the start is fed in again on each call,
  // which gives the same picture at any point of a test.
  Screen screen(width, 40);
  screen.feed(terminal.output);
  return screen;
}

// The first rows of a screen, down to the last one that is not empty.
std::vector<std::string> rowsOf(const Screen& screen) {
  // Empty rows between texts stay, so the blank row before "Redo from start" is still compared.
  // Empty rows at the end are lost, so a test that cares about a final line end must check the
  // cursor's row as well.
  std::vector<std::string> rows = screen.rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// ---------------------------------------------------------------------------
// Writing pieces

struct PieceCase {
  const char* what;
  // Called once for the file and once for the terminal, each time with a new Console, so it must
  // not carry state from one call to the next.
  std::function<void(Console&)> write;
  std::string toFile;    // the bytes a file or pipe gets
  std::string toScreen;  // the bytes a terminal gets
};

// The lambdas that use the long texts capture them by value, because they run after this function
// has returned and its locals are gone. Texts with a zero byte are built with an explicit length,
// since a plain C string would end there. Literals are split after a hex escape when the next
// letter is a hex digit: "\x01" "B" is two characters, "\x01B" would be one.
std::vector<PieceCase> pieceCases() {
  const std::string a70 = repeat(70, 'A');
  const std::string a80 = repeat(80, 'A');
  const std::string a100 = repeat(100, 'A');
  return {
      {"sayNumber then an apostrophe",
       [](Console& c) {
         // A number is written as a sign place, its digits and one blank. So 1 gives " 1 ", and
         // with the two blanks of the next piece three blanks stand before the apostrophe.
         c.sayNumber(1);
         c.sayInline("  '");
         c.say("");
       },
       " 1   '\r\n", " 1   '\r\n"},
      {"negative numbers take the sign place",
       [](Console& c) {
         // The minus takes the place of the leading blank: "-2 " and " 6 " join to "-2  6 ", with
         // two blanks between the digits.
         c.sayNumber(-2);
         c.sayNumber(6);
         c.say("");
       },
       "-2  6 \r\n", "-2  6 \r\n"},
      {"a question and its prompt share the line",
       [](Console& c) { c.sayInline("WHICH NUMBER"); },
       "WHICH NUMBER", "WHICH NUMBER"},
      {"a piece longer than the rest of the line starts a new one",
       [=](Console& c) {
         // 70 + 11 = 81 columns, one too many, so the line end comes before the whole second
         // piece. The piece is not split, and a file gets the same break as a terminal.
         c.sayInline(a70);
         c.say(repeat(11, 'B'));
       },
       a70 + "\r\n" + repeat(11, 'B') + "\r\n", a70 + "\r\n" + repeat(11, 'B') + "\r\n"},
      {"a piece that fills the line exactly stays on it",
       [=](Console& c) {
         // 70 + 10 = 80 still fits. The full line must not bring a line end of its own in addition
         // to the one from say, or an empty line would appear before the C.
         c.sayInline(a70);
         c.say(repeat(10, 'B'));
         c.say("C");
       },
       a70 + repeat(10, 'B') + "\r\nC\r\n", a70 + repeat(10, 'B') + "\r\nC\r\n"},
      {"an 80-character say is one line",
       [=](Console& c) {
         c.say(a80);
         c.say("B");
       },
       a80 + "\r\nB\r\n", a80 + "\r\nB\r\n"},
      {"after a full line the next piece goes below",
       [=](Console& c) {
         // After exactly 80 characters the line stays open. The line end is put out only when B
         // needs room, so the full line costs one line end and not two.
         c.sayInline(a80);
         c.say("B");
       },
       a80 + "\r\nB\r\n", a80 + "\r\nB\r\n"},
      {"an empty piece never starts a new line",
       [=](Console& c) {
         // The empty piece fits even on a full line, since it needs no column. The first say then
         // ends the line of 80 and the second makes an empty line, which gives two line ends in
         // all.
         c.sayInline(a80);
         c.sayInline("");
         c.say("");
         c.say("");
       },
       a80 + "\r\n\r\n", a80 + "\r\n\r\n"},
      {"say of the empty text ends a line begun",
       [](Console& c) {
         // The first empty say ends the line holding AB. The second finds the cursor at the start
         // of a line and so produces an empty one.
         c.sayInline("AB");
         c.say("");
         c.say("");
       },
       "AB\r\n\r\n", "AB\r\n\r\n"},
      {"a piece longer than a whole line wraps on the screen only",
       [=](Console& c) { c.say(a100); },
       a100 + "\r\n", a80 + "\r\n" + repeat(20, 'A') + "\r\n"},
      {"a piece longer than a whole line after some text",
       [=](Console& c) {
         // 1 + 100 columns exceed the line, so X is ended first on both sides. Only then do they
         // differ: the terminal gets a break after 80 characters, the file gets the 100 in one
         // piece.
         c.sayInline("X");
         c.say(a100);
       },
       "X\r\n" + a100 + "\r\n", "X\r\n" + a80 + "\r\n" + repeat(20, 'A') + "\r\n"},
      {"control bytes and a broken character of a stored text are shown as ? on the screen only",
       [](Console& c) { c.say(std::string("A\x01" "B\x1b[2J\x7f\x00Z\xE9", 11)); },
       std::string("A\x01" "B\x1b[2J\x7f\x00Z\xE9\r\n", 13), "A?B?[2J??Z?\r\n"},
      {"C1 controls and code points without a width are shown as ?",
       [](Console& c) { c.say("\xC2\x9B" "2J\xE2\x80\xA8\xCD\xB8\xC3\xA9"); },
       "\xC2\x9B" "2J\xE2\x80\xA8\xCD\xB8\xC3\xA9\r\n", "?2J??\xC3\xA9\r\n"},
  };
}

TEST(ConsoleOutput, WritesPiecesOnAnEightyColumnLine) {
  for (const PieceCase& c : pieceCases()) {
    // Both runs take their answers from a pipe, so only the kind of output changes between them.
    for (bool screen : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (screen ? " (terminal)" : " (file)"));
      FakeTerminal terminal(false, screen);
      {
        Console console(terminal);
        c.write(console);
        // The comparison waits until the console is finished and destroyed, so it sees the
        // complete output, with no bytes left over or added later.
        console.finish();
      }
      EXPECT_EQ(terminal.output, screen ? c.toScreen : c.toFile);
    }
  }
}

TEST(ConsoleOutput, AWideTerminalShowsTheEightyColumnLayout) {
  FakeTerminal terminal(true, true);
  {
    Console console(terminal);
    console.say(repeat(100, 'A'));
    // 75 + 6 = 81, so CCCCCC goes to a new line although the emulated screen of 120 columns has
    // room for it. The breaks must therefore be in the bytes written, as a screen this wide would
    // not wrap at 80 by itself.
    console.sayInline(repeat(75, 'B'));
    console.say("CCCCCC");
    console.finish();
  }
  Screen screen = shown(terminal, 120);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{repeat(80, 'A'), repeat(20, 'A'), repeat(75, 'B'),
                                                      "CCCCCC"}));
}

TEST(ConsoleOutput, HoldsNothingBackWhenItWaitsAndWritesOnceAnAnswer) {
  // Three questions answered from a pipe: each wait is preceded by one
  // write holding everything said since the last one.
  struct Recording : FakeTerminal {
    Recording() : FakeTerminal(false, false) {}
    ReadResult read(char* buffer, size_t size, int timeoutMs) override {
      // The copy is taken before the read is passed on, so it holds exactly what a user could see
      // at the moment the console begins to wait.
      shownAtRead.push_back(output);
      return FakeTerminal::read(buffer, size, timeoutMs);
    }
    std::vector<std::string> shownAtRead;
  } terminal;
  // Each call of type is handed over by a read of its own, so three answers mean three reads and
  // three snapshots.
  terminal.type("A\r");
  terminal.type("B\r");
  terminal.type("C\r");
  {
    Console console(terminal);
    console.say("LINE 1");
    console.say("LINE 2");
    console.sayInline("FIRST");
    EXPECT_EQ(console.askText(), "A");
    console.say("X");
    console.sayInline("SECOND");
    EXPECT_EQ(console.askText(), "B");
    console.sayInline("THIRD");
    EXPECT_EQ(console.askText(), "C");
    console.say("BYE");
    console.finish();
  }
  EXPECT_EQ(terminal.output, "LINE 1\r\nLINE 2\r\nFIRST? A\r\nX\r\nSECOND? B\r\nTHIRD? C\r\nBYE\r\n");
  ASSERT_EQ(terminal.shownAtRead.size(), 3U);
  EXPECT_EQ(terminal.shownAtRead[0], "LINE 1\r\nLINE 2\r\nFIRST? ");
  // The echo of A and its line end arrive together with X and the next question. They were held
  // since the first answer, which is why an answer costs one write and not two.
  EXPECT_EQ(terminal.shownAtRead[1], "LINE 1\r\nLINE 2\r\nFIRST? A\r\nX\r\nSECOND? ");
  EXPECT_EQ(terminal.shownAtRead[2], "LINE 1\r\nLINE 2\r\nFIRST? A\r\nX\r\nSECOND? B\r\nTHIRD? ");
  EXPECT_EQ(terminal.writes, 4);  // one before each answer and one at the end
}

TEST(ConsoleOutput, DrawsAPasteInOneWrite) {
  FakeTerminal terminal(true, true);
  // The 200 characters and the Enter come in one read. Drawing after each character would take
  // some 200 writes, so the count below shows that a whole read is handled before the screen is
  // updated.
  terminal.type(repeat(200, 'P') + "\r");
  {
    Console console(terminal);
    EXPECT_EQ(console.askText(), repeat(200, 'P'));
    console.finish();
  }
  EXPECT_EQ(terminal.writes, 2);  // the prompt, then the answer and its line end
  // The prompt takes two columns of the first row, so the rows hold 78 + 80 + 42 = 200 characters
  // of the answer.
  EXPECT_EQ(rowsOf(shown(terminal)), (std::vector<std::string>{"? " + repeat(78, 'P'), repeat(80, 'P'),
                                                                repeat(42, 'P')}));
}

// ---------------------------------------------------------------------------
// Asking

// Runs an ask with the answers piped in and the output to a file.
std::string pipedDialogue(const std::string& input, const std::function<void(Console&)>& ask) {
  // With neither side a terminal, the console itself echoes the answers, so the returned text is
  // the full dialogue of prompts, answers and refusals. The input must hold enough answers to
  // satisfy the ask: when it runs out, a Failure leaves this function and fails the test.
  FakeTerminal terminal(false, false);
  terminal.type(input);
  {
    Console console(terminal);
    ask(console);
    console.finish();
  }
  return terminal.output;
}

TEST(ConsoleAsk, RefusesWithRedoFromStartAndAsksAgain) {
  // A comma outside quotes makes the answer invalid. Inside quotes it is allowed, the leading
  // blanks are kept and the quotes are taken off, while the echo shows the line with its quotes.
  EXPECT_EQ(pipedDialogue("  HELLO, WORLD\r\"  HELLO, WORLD\"\r",
                          [](Console& c) { EXPECT_EQ(c.askText(), "  HELLO, WORLD"); }),
            "?   HELLO, WORLD\r\n\r\nRedo from start\r\n? \"  HELLO, WORLD\"\r\n");
  // Trailing letters, letters alone and a comma are refused one after the other. The question is
  // shown only once: after a refusal the new prompt is a bare "? " at the start of a line.
  EXPECT_EQ(pipedDialogue("3X\rX\r1,2\r12\r",
                          [](Console& c) {
                            c.sayInline("WHICH NUMBER");
                            EXPECT_EQ(c.askNumber(), 12.0F);
                          }),
            "WHICH NUMBER? 3X\r\n\r\nRedo from start\r\n"
            "? X\r\n\r\nRedo from start\r\n"
            "? 1,2\r\n\r\nRedo from start\r\n"
            "? 12\r\n");
  // 1E39 is well formed but larger than a float can hold (about 3.4E38), so Overflow is named
  // before the usual refusal. Blanks inside a number are skipped, so "1 2" is read as 12.
  EXPECT_EQ(pipedDialogue("1E39\r1 2\r", [](Console& c) { EXPECT_EQ(c.askNumber(), 12.0F); }),
            "? 1E39\r\n\r\nOverflow\r\nRedo from start\r\n? 1 2\r\n");
}

TEST(ConsoleAsk, EmptyLinesGiveTheEmptyTextAndZero) {
  // An empty line counts as a valid answer for both kinds of ask: the empty text here and zero for
  // a number. Neither leads to a refusal.
  EXPECT_EQ(pipedDialogue("\r", [](Console& c) { EXPECT_EQ(c.askText(), ""); }), "? \r\n");
  EXPECT_EQ(pipedDialogue("\r", [](Console& c) { EXPECT_EQ(c.askNumber(), 0.0F); }), "? \r\n");
  // A pause: the prompt stands alone at the start of the next line.
  EXPECT_EQ(pipedDialogue("\r",
                          [](Console& c) {
                            c.say("PRESS ENTER");
                            c.askText();
                          }),
            "PRESS ENTER\r\n? \r\n");
}

TEST(ConsoleAsk, ShowsARefusalTheSameWayOnTheScreen) {
  FakeTerminal terminal(true, true);
  terminal.type("3X\r");
  terminal.type("2\r");
  {
    Console console(terminal);
    console.sayInline("WHICH NUMBER");
    EXPECT_EQ(console.askNumber(), 2.0F);
    console.finish();
  }
  Screen screen = shown(terminal);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"WHICH NUMBER? 3X", "", "Redo from start", "? 2"}));
  // The four rows are numbered 0 to 3. The cursor at the start of row 4 proves the line end after
  // the accepted answer, which rowsOf would not show.
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 0);
  EXPECT_EQ(screen.unknown, "");
}

TEST(ConsoleAskLine, Takes56CharactersAndRefuses57) {
  // 56 is the longest line askLine accepts and 57 the shortest it refuses. An accepted line is
  // followed by one more line end than after askText, hence the empty line in the expected output.
  const std::string c56 = repeat(56, 'W');
  const std::string c57 = repeat(57, 'W');
  EXPECT_EQ(pipedDialogue(c56 + "\r", [&](Console& c) { EXPECT_EQ(c.askLine(), c56); }),
            "? " + c56 + "\r\n\r\n");
  // The refusal for length has its own two lines of text in place of "Redo from start". It also
  // asks again with the bare prompt and does not return the long line.
  EXPECT_EQ(pipedDialogue(c57 + "\rOK\r", [](Console& c) { EXPECT_EQ(c.askLine(), "OK"); }),
            "? " + c57 + "\r\n\r\n"
            "I'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.\r\n"
            "TRY AGAIN\r\n"
            "? OK\r\n\r\n");
  EXPECT_EQ(pipedDialogue("\r", [](Console& c) { EXPECT_EQ(c.askLine(), ""); }), "? \r\n\r\n");
  // A line the answer rules refuse never reaches the length rule.
  EXPECT_EQ(pipedDialogue("A,B\rOK\r", [](Console& c) { EXPECT_EQ(c.askLine(), "OK"); }),
            "? A,B\r\n\r\nRedo from start\r\n? OK\r\n\r\n");
}

TEST(ConsoleAsk, Takes255CharactersAndRingsForThe256thOnlyOnATerminal) {
  const std::string c255 = repeat(255, 'L');
  // askText takes a full line; askLine refuses it for its length.
  EXPECT_EQ(pipedDialogue(c255 + "\r", [&](Console& c) { EXPECT_EQ(c.askText(), c255); }),
            "? " + c255 + "\r\n");
  // The two limits are separate: 255 characters can be typed and are echoed in full, and only then
  // does askLine apply its limit of 56.
  EXPECT_EQ(pipedDialogue(c255 + "\rOK\r", [](Console& c) { EXPECT_EQ(c.askLine(), "OK"); }),
            "? " + c255 + "\r\n\r\nI'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.\r\nTRY AGAIN\r\n? OK\r\n\r\n");

  // The bell depends on the output alone. Keys typed at a keyboard ring nothing when the output
  // goes to a file, since a bell byte would end up in its contents.
  const struct {
    bool keyboard, screen;
    int bells;
  } sides[] = {{false, false, 0}, {true, false, 0}, {false, true, 1}, {true, true, 1}};
  for (const auto& side : sides) {
    // The first line fills the limit exactly and must not ring. The second has two characters too
    // many: X and Y are both refused, each with a bell, and the answer stays at 255.
    for (const std::string& typed : {c255 + "\r", c255 + "XY\r"}) {
      SCOPED_TRACE("keyboard " + std::to_string(side.keyboard) + ", screen " + std::to_string(side.screen) +
                   ", " + std::to_string(typed.size() - 1) + " typed");
      FakeTerminal terminal(side.keyboard, side.screen);
      terminal.type(typed);
      {
        Console console(terminal);
        EXPECT_EQ(console.askText(), c255);
        console.finish();
      }
      int bells = static_cast<int>(std::count(terminal.output.begin(), terminal.output.end(), '\a'));
      // The sizes include the Enter, so they are 256 and 258, and only the second is above 256. On
      // a screen it gives 2 x 1 bells, elsewhere 2 x 0.
      EXPECT_EQ(bells, typed.size() > 256 ? 2 * side.bells : 0);
      if (side.screen) {
        Screen screen = shown(terminal);
        // After the two columns of the prompt, 78 + 80 + 80 + 17 = 255 characters. The refused X
        // and Y leave no trace on the screen.
        EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"? " + repeat(78, 'L'), repeat(80, 'L'),
                                                            repeat(80, 'L'), repeat(17, 'L')}));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Answers from a file or a pipe

struct PipedRun {
  std::vector<std::string> answers;
  std::string failure;  // the message that ended the answers, if any
};

// Asks until the input runs out (or six answers), the input given in the
// chunks that reads hand over.
PipedRun askUntilEnd(const std::vector<std::string>& chunks) {
  FakeTerminal terminal(false, false);
  // One chunk is one read, so a case can put the boundary between two reads anywhere, even between
  // a CR and its LF.
  for (const std::string& chunk : chunks) terminal.type(chunk);
  Console console(terminal);
  PipedRun run;
  try {
    // None of the cases has more than three answers, so each should end with the Failure. The
    // bound of six keeps a console that never reports the end from looping forever.
    for (int i = 0; i < 6; ++i) run.answers.push_back(console.askText());
  } catch (const Failure& failure) {
    run.failure = failure.what();
  }
  return run;
}

TEST(ConsolePipedInput, EndsAnAnswerAtCrOrLfButCrLfOnce) {
  using Answers = std::vector<std::string>;
  // A LF or a zero byte directly after a CR belongs to that CR and is swallowed. This must also
  // hold across reads: in "NO\r", "\nOUT\r", "\n" neither LF may produce an empty answer. The
  // other order, LF then CR, is two line ends, so "NO\n\rOUT" has an empty answer in between. At
  // the end of the input an unfinished answer still counts, with its editing applied: "ABC" and a
  // DEL gives "AB".
  const struct {
    std::vector<std::string> chunks;
    Answers answers;
  } cases[] = {
      {{"NO\nOUT\n"}, {"NO", "OUT"}},
      {{"NO\r\nOUT\r\n"}, {"NO", "OUT"}},
      {{"NO\rOUT\r"}, {"NO", "OUT"}},
      {{"NO\r", "\nOUT\r", "\n"}, {"NO", "OUT"}},
      {{std::string("NO\r\0OUT\r", 8)}, {"NO", "OUT"}},
      {{"NO\n\nOUT\n"}, {"NO", "", "OUT"}},
      {{"NO\r\n\r\nOUT\r\n"}, {"NO", "", "OUT"}},
      {{"NO\r\rOUT"}, {"NO", "", "OUT"}},
      {{"NO\n\rOUT"}, {"NO", "", "OUT"}},
      // Input that ends inside an answer gives what came of it.
      {{"NO\nOUT"}, {"NO", "OUT"}},
      {{"NO\nO", "U", "T"}, {"NO", "OUT"}},
      {{"ABC\x7f"}, {"AB"}},
      // Input that ends before any character of an answer ends the run.
      {{""}, {}},
      {{"\n"}, {""}},
      {{"\r\n"}, {""}},
  };
  for (const auto& c : cases) {
    std::string name;
    // The brackets make the read boundaries visible in a failure message, as cases can hold the
    // same bytes and differ only in how they are cut.
    for (const std::string& chunk : c.chunks) name += "[" + chunk + "]";
    SCOPED_TRACE(name);
    PipedRun run = askUntilEnd(c.chunks);
    EXPECT_EQ(run.answers, c.answers);
    // The end of the input is reported in each case, also after a last answer without a line end:
    // that answer is returned first and the next ask fails.
    EXPECT_EQ(run.failure, "Input past end of file");
  }
}

TEST(ConsolePipedInput, EchoesAnswersAsTyped) {
  // Editing keys in a file act as they would at the keyboard; the screen or
  // file then shows the answer that results, behind its prompt.
  const struct {
    bool screen;
    std::string input;
    std::string output;
  } cases[] = {
      {false, "HEL\x1b[DX\r", "? HEX\r\n"},
      {true, "HEL\x1b[DX\r", "? HEX\r\n"},
      // The echo is the line as typed, before the answer rules take the blank off.
      {false, "OLD\x1b\x1b[CNEW\r", "?  NEW\r\n"},
      {false, repeat(90, 'E') + "\r", "? " + repeat(90, 'E') + "\r\n"},
      {true, repeat(90, 'E') + "\r", "? " + repeat(78, 'E') + "\r\n" + repeat(12, 'E') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.screen ? " (terminal)" : " (file)"));
    FakeTerminal terminal(false, c.screen);
    terminal.type(c.input);
    {
      Console console(terminal);
      console.askText();
      console.finish();
    }
    EXPECT_EQ(terminal.output, c.output);
  }
}

TEST(ConsolePipedInput, ReportsTheEndOfInputAfterItsPrompt) {
  FakeTerminal terminal(false, false);
  terminal.type("NO\nOUT\n");
  Console console(terminal);
  EXPECT_EQ(console.askText(), "NO");
  EXPECT_EQ(console.askText(), "OUT");
  try {
    // The prompt is written before the input turns out to be at its end. It stays in the output,
    // and the report first ends its line, which gives "? " alone on a line and the message below.
    console.askText();
    ADD_FAILURE() << "the third answer was not refused";
  } catch (const Failure& failure) {
    console.reportFailure(failure.what());
  }
  // With a pipe on both sides this must not wait or write anything, so the expected output ends
  // with the report.
  console.waitForFinalKey();
  EXPECT_EQ(terminal.output, "? NO\r\n? OUT\r\n? \r\nInput past end of file\r\n");
  EXPECT_FALSE(terminal.rawMode);
}

TEST(ConsoleKeyboard, TypesThroughKeysSplitAcrossReads) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;  // "" marks a wait that runs out
    std::string answer;
    int bells;
  } cases[] = {
      {"a cursor key in three reads", {"AB", "\x1b", "[", "D", "X\r"}, "AX", 0},
      {"a lone Esc", {"AB", "\x1b", "", "C\r"}, "C", 0},
      {"an unknown sequence is dropped", {"A\x1b[15~B\r"}, "AB", 1},
      {"an unknown sequence split", {"A\x1b[", "1", "5~B\r"}, "AB", 1},
      {"Home, Ins and Delete", {"BC\x1b[H\x1b[2~A\x1b[3~\r"}, "AC", 0},
      {"Backspace both ways", {"ABC\x7f\x08X\r"}, "AX", 0},
      {"Enter in the middle of the line", {"HELLO\x1b[D\x1b[D\r"}, "HELLO", 0},
      {"a control key is refused", {"A\x07\x14" "B\r"}, "AB", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTerminal terminal(true, true);
    for (const std::string& chunk : c.chunks) {
      if (chunk.empty()) {
        terminal.wait();
      } else {
        terminal.type(chunk);
      }
    }
    {
      Console console(terminal);
      EXPECT_EQ(console.askText(), c.answer);
      console.finish();
    }
    Screen screen = shown(terminal);
    // The screen must show this one row and nothing else, so characters erased or replaced during
    // editing may not remain behind the answer.
    EXPECT_EQ(rowsOf(screen), std::vector<std::string>{"? " + c.answer});
    EXPECT_EQ(screen.bells, c.bells);
    EXPECT_EQ(screen.unknown, "");
  }
}

// ---------------------------------------------------------------------------
// The break key and the termination signals

TEST(ConsoleBreak, CtrlCWhileTypingShowsBreakAfterTheAnswer) {
  // Typed ahead after Ctrl-C: the rest of its read and a whole later read.
  FakeTerminal terminal(true, true);
  // Two cursor-left keys leave the cursor on the second L of HELLO when Ctrl-C comes. The mark
  // must still go behind the O and not over the LO.
  terminal.type("HELLO\x1b[D\x1b[D\x03XYZ");
  terminal.type("MORE\r");
  terminal.wait();
  terminal.type("k");
  Console console(terminal);
  console.sayInline("NAME");
  EXPECT_THROW(console.askText(), BreakKeyPressed);
  // Input that waits in the terminal is thrown away at the break. Without that, MORE would be
  // taken as the key that ends the program's last screen.
  EXPECT_GE(terminal.discards, 1);
  EXPECT_EQ(rowsOf(shown(terminal)), std::vector<std::string>{"NAME? HELLO*Break*"});

  console.waitForFinalKey();
  Screen screen = shown(terminal);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"NAME? HELLO*Break*", kHitAnyKey}));
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 0);
  // The typed-ahead MORE did not answer the wait: the k after the pause did.
  char byte;
  // Nothing is left to read, which proves that the k was consumed as the answer to the key wait.
  EXPECT_EQ(terminal.read(&byte, 1, 0).status, ReadStatus::kEnded);
  EXPECT_FALSE(terminal.rawMode);
}

TEST(ConsoleBreak, CtrlCInAWrappedAnswerPutsTheCursorAtItsEndFirst) {
  const std::string typed = repeat(100, 'W');
  for (int width : {80, 120}) {
    SCOPED_TRACE(width);
    FakeTerminal terminal(true, true);
    // The answer covers 78 + 22 columns on two rows, and Home puts the cursor back on the first.
    // The console must move it down to column 22 of the second row before it writes the mark. At
    // width 120 the result is the same, because the answer is laid out on 80 columns there too.
    terminal.type(typed + "\x1b[H\x03");
    Console console(terminal);
    EXPECT_THROW(console.askText(), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(rowsOf(shown(terminal, width)),
              (std::vector<std::string>{"? " + repeat(78, 'W'), repeat(22, 'W') + "*Break*"}));
  }
}

TEST(ConsoleBreak, CtrlCFromAPipeShowsTheAnswerAndBreakWithoutAKeyWait) {
  FakeTerminal terminal(false, false);
  terminal.type("AB\x03" "CD\r");
  Console console(terminal);
  EXPECT_THROW(console.askText(), BreakKeyPressed);
  console.waitForFinalKey();
  // CD stood behind the Ctrl-C in the same read and is neither echoed nor kept as an answer. No
  // line end follows the mark, and no text of a key wait either.
  EXPECT_EQ(terminal.output, "? AB*Break*");
}

TEST(ConsoleBreak, ABreakBetweenStepsActsAtTheNextLineStartOrRead) {
  {
    SCOPED_TRACE("at the start of a line");
    FakeTerminal terminal(false, false);
    Console console(terminal);
    console.say("BEFORE");
    // The signal is only noted here. The say that would start the next line finds it, writes the
    // mark in place of its text and throws.
    terminal.noteSignal(PendingSignal::kBreak);
    EXPECT_THROW(console.say("AFTER"), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(terminal.output, "BEFORE\r\n*Break*");
  }
  {
    SCOPED_TRACE("never in the middle of a line");
    FakeTerminal terminal(false, false);
    Console console(terminal);
    console.sayInline("AB");
    terminal.noteSignal(PendingSignal::kBreak);
    EXPECT_NO_THROW(console.sayInline("CD"));
    // The empty say only ends the line already begun, so it still succeeds. The first piece that
    // would start a new line is EF, and that is where the break takes effect.
    EXPECT_NO_THROW(console.say(""));
    EXPECT_THROW(console.say("EF"), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(terminal.output, "ABCD\r\n*Break*");
  }
  {
    SCOPED_TRACE("at the next read, behind the question");
    FakeTerminal terminal(true, true);
    terminal.type("3\r");
    Console console(terminal);
    console.sayInline("WHICH NUMBER");
    // An answer is already waiting, but the break noted earlier goes first. The question and its
    // prompt are still shown, so the mark stands where the answer would have been.
    terminal.noteSignal(PendingSignal::kBreak);
    EXPECT_THROW(console.askNumber(), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(rowsOf(shown(terminal)), std::vector<std::string>{"WHICH NUMBER? *Break*"});
  }
  {
    SCOPED_TRACE("while waiting for an answer");
    FakeTerminal terminal(true, true);
    terminal.type("HI");
    // The interrupt falls between two reads of the same answer. What was typed before it stays
    // visible, and THERE is never shown.
    terminal.interrupt(PendingSignal::kBreak);
    terminal.type("THERE\r");
    Console console(terminal);
    EXPECT_THROW(console.askText(), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(rowsOf(shown(terminal)), std::vector<std::string>{"? HI*Break*"});
  }
}

TEST(ConsoleSignals, TerminationEndsTheRunWithoutAnotherWord) {
  {
    SCOPED_TRACE("between steps");
    FakeTerminal terminal(true, true);
    Console console(terminal);
    // Unlike a break, a termination leaves no mark: the throw comes before HELLO is written, and
    // finish adds nothing.
    terminal.noteSignal(PendingSignal::kTerminate);
    EXPECT_THROW(console.say("HELLO"), TerminationRequested);
    console.finish();
    EXPECT_EQ(terminal.output, "");
    EXPECT_FALSE(terminal.rawMode);
  }
  {
    SCOPED_TRACE("while an answer is typed");
    FakeTerminal terminal(true, true);
    terminal.type("HI");
    terminal.interrupt(PendingSignal::kTerminate);
    terminal.type("THERE\r");
    Console console(terminal);
    EXPECT_THROW(console.askText(), TerminationRequested);
    // Taken after the throw, so it holds the prompt and HI. Comparing the number of writes as well
    // shows that finish does not even attempt a write. Raw mode has to be off by then, or the
    // user's shell would inherit it.
    std::string before = terminal.output;
    int writes = terminal.writes;
    console.finish();
    EXPECT_EQ(terminal.output, before);
    EXPECT_EQ(terminal.writes, writes);
    EXPECT_EQ(rowsOf(shown(terminal)), std::vector<std::string>{"? HI"});
    EXPECT_FALSE(terminal.rawMode);
  }
}

// ---------------------------------------------------------------------------
// The failure report and the final key wait

// Records the order of the calls the final key wait makes.
struct CallLog : FakeTerminal {
  CallLog(bool keyboard, bool screen) : FakeTerminal(keyboard, screen) {}
  ReadResult read(char* buffer, size_t size, int timeoutMs) override {
    // A negative timeout waits without limit for a key, and any other is a look for bytes with a
    // time limit. The log keeps them apart because the final wait needs one of each.
    calls += timeoutMs < 0 ? "read " : "poll ";
    return FakeTerminal::read(buffer, size, timeoutMs);
  }
  bool write(std::string_view bytes) override {
    calls += "write ";
    return FakeTerminal::write(bytes);
  }
  void discardTypeahead() override {
    calls += "discard ";
    FakeTerminal::discardTypeahead();
  }
  void pause(int ms) override {
    calls += "pause ";
    FakeTerminal::pause(ms);
  }
  std::string calls;
};

TEST(ConsoleFailure, ReportsTheMessageOnALineOfItsOwn) {
  const struct {
    const char* before;
    std::string output;
  } cases[] = {
      {"", "\r\nDisk full\r\n"},
      {"ABC", "ABC\r\nDisk full\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    FakeTerminal terminal(false, false);
    Console console(terminal);
    console.sayInline(c.before);
    console.reportFailure("Disk full");
    EXPECT_EQ(terminal.output, c.output) << "the report is written at once";
    console.waitForFinalKey();
    EXPECT_EQ(terminal.output, c.output);
  }
}

TEST(ConsoleFailure, WaitsForAKeyOnlyWhenBothSidesAreTheTerminal) {
  const struct {
    bool keyboard, screen;
  } sides[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& side : sides) {
    SCOPED_TRACE("keyboard " + std::to_string(side.keyboard) + ", screen " + std::to_string(side.screen));
    CallLog terminal(side.keyboard, side.screen);
    terminal.type("typed ahead");
    terminal.wait();
    terminal.type("\x1b[A");  // the key that answers, a cursor key
    Console console(terminal);
    console.reportFailure("Path not found");
    // Drops the calls made for the report, so that the log holds only those of the final wait.
    terminal.calls.clear();
    console.waitForFinalKey();
    EXPECT_FALSE(terminal.rawMode);
    if (side.keyboard && side.screen) {
      EXPECT_EQ(terminal.output, "\r\nPath not found\r\n" + kHitAnyKey + "\r\n");
      // The order matters. The text is shown before the pause, and typed-ahead input is thrown
      // away after it, so keys hit during the pause cannot answer either. The unlimited read then
      // takes the answering key, and the poll collects what may remain of it, since a cursor key
      // sends several bytes that would otherwise reach the shell.
      EXPECT_EQ(terminal.calls, "write pause discard read poll write ");
      EXPECT_GT(terminal.pausedMs, 0);
    } else {
      EXPECT_EQ(terminal.output, "\r\nPath not found\r\n");
      EXPECT_EQ(terminal.calls, "");
    }
  }
}

TEST(ConsoleFailure, ABrokenOutputEndsTheRunWithoutLooping) {
  for (bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "terminal" : "pipe");
    FakeTerminal terminal(screen, screen);
    terminal.type("ANSWER\r");
    terminal.breakOutput();
    Console console(terminal);
    // Nothing fails yet, because the text is only held. The write that askText makes before it
    // waits is the first to reach the broken output, and it raises the Failure.
    console.say("HELLO");
    try {
      console.askText();
      ADD_FAILURE() << "the answer was read although nothing could be shown";
    } catch (const Failure& failure) {
      console.reportFailure(failure.what());
    }
    console.waitForFinalKey();
    // One attempt is enough: after it neither the report nor the final wait tries the output
    // again. No read takes place either, since a question that cannot be shown must not wait for
    // an answer.
    EXPECT_EQ(terminal.writes, 1);
    EXPECT_EQ(terminal.reads, 0);
    EXPECT_FALSE(terminal.rawMode);
  }
}

// ---------------------------------------------------------------------------
// On a terminal narrower than 80 columns

struct NarrowCase {
  const char* what;
  // The file run gets this width too, to show that it has no effect there.
  int width;
  std::function<void(Console&)> write;
  std::string narrow;  // the bytes a terminal `width` columns wide gets
  std::string wide;    // the bytes of the 80-column line: a wider terminal, one of unknown width, a file
  std::string typed = "";   // the answers, from a pipe
  std::string toFile = "";  // what a file gets, where it is not `wide`
};

// In these cases two layouts act together. The line of 80 columns decides first where a piece
// starts a new line, then the terminal's rows are broken within it, at a blank where there is one.
// Blanks at such a break disappear from the narrow output but stay in the wide one. Captured
// strings are copied, as the lambdas outlive this function.
std::vector<NarrowCase> narrowCases() {
  const std::string sun = "\xE6\x97\xA5";  // 日, two columns
  const std::string zeroWidth = "\xE2\x80\x8B";  // U+200B, the zero-width space
  const std::string a20 = repeat(20, 'A');
  return {
      {"a row breaks at its last blank", 20, [](Console& c) { c.say("THE QUICK BROWN FOX JUMPS OVER"); },
       "THE QUICK BROWN FOX\r\nJUMPS OVER\r\n", "THE QUICK BROWN FOX JUMPS OVER\r\n"},
      {"a run of blanks at the break is not written", 20, [](Console& c) { c.say("ONE TWO THREE    FOURFIVE"); },
       "ONE TWO THREE\r\nFOURFIVE\r\n", "ONE TWO THREE    FOURFIVE\r\n"},
      {"a row with no blank breaks where it is full", 20, [](Console& c) { c.say(repeat(25, 'A')); },
       repeat(20, 'A') + "\r\n" + repeat(5, 'A') + "\r\n", repeat(25, 'A') + "\r\n"},
      {"a word longer than a row goes to the next one and breaks there", 20,
       [](Console& c) { c.say("AB " + repeat(25, 'C')); },
       "AB\r\n" + repeat(20, 'C') + "\r\n" + repeat(5, 'C') + "\r\n", "AB " + repeat(25, 'C') + "\r\n"},
      {"an exactly full row gets one line end", 20,
       [](Console& c) {
         // 9 + 1 + 10 = 20 columns fill the row exactly. Only the line end of say may follow, as a
         // second one for the full row would leave an empty row before X.
         c.say("ABCDEFGHI JKLMNOPQRS");
         c.say("X");
       },
       "ABCDEFGHI JKLMNOPQRS\r\nX\r\n", "ABCDEFGHI JKLMNOPQRS\r\nX\r\n"},
      {"blanks past a full row are not written", 20,
       [=](Console& c) {
         // The blanks would start at column 21, so they are dropped whether the line ends behind
         // them or goes on with NEXT in a later piece. On the wide side they are all written.
         c.say(a20 + "   ");
         c.sayInline(a20 + " ");
         c.say("NEXT");
       },
       a20 + "\r\n" + a20 + "\r\nNEXT\r\n", a20 + "   \r\n" + a20 + " NEXT\r\n"},
      {"blanks that start a row, before a word that does not fit behind them, are dropped with no empty row", 10,
       [](Console& c) {
         // Two blanks leave 8 of 10 columns, too few for the 12 letters, so the word would move
         // down and leave a row of blanks. The blanks are dropped instead, and the word is cut
         // after 10 letters. In the second text the 8 blanks vanish at the break behind AB CD.
         c.say("  ABCDEFGHIJKL");
         c.say("AB CD" + repeat(8, ' ') + "EFGH");
       },
       "ABCDEFGHIJ\r\nKL\r\nAB CD\r\nEFGH\r\n", "  ABCDEFGHIJKL\r\nAB CD        EFGH\r\n"},
      {"blanks that fit the row are written", 20, [](Console& c) { c.say("TYPE THE WORD  END  ."); },
       "TYPE THE WORD  END\r\n.\r\n", "TYPE THE WORD  END  .\r\n"},
      {"pieces make one word across their boundaries", 20,
       [](Console& c) {
         c.sayNumber(1);
         c.sayInline("  '");
         c.sayInline("HALL OF THE MOUNTAIN KING");
         c.say("'");
         // An apostrophe, 8 letters, a blank and 10 letters fill the 20 columns. The closing
         // apostrophe comes in a later piece and still takes its whole word to the next row. So
         // the last word of a row must stay movable until something after it settles where it
         // ends.
         c.sayInline("'");
         c.sayInline("ABCDEFGH IJKLMNOPQR");
         c.say("'");
       },
       " 1   'HALL OF THE\r\nMOUNTAIN KING'\r\n'ABCDEFGH\r\nIJKLMNOPQR'\r\n",
       " 1   'HALL OF THE MOUNTAIN KING'\r\n'ABCDEFGH IJKLMNOPQR'\r\n"},
      {"a piece that does not fit the row starts no line of itself", 20,
       [](Console& c) {
         // The pieces join to one word of 26 letters, cut at 20 like any word longer than a row.
         // The rule that an overlong piece starts a new line applies to the 80 columns only, not
         // to the narrow row.
         c.sayInline("ABC");
         c.say("DEFGHIJKLMNOPQRSTUVWXYZ");
       },
       "ABCDEFGHIJKLMNOPQRST\r\nUVWXYZ\r\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"},
      {"the 80-column line still ends at 80", 30, [](Console& c) { c.say(repeat(100, 'A')); },
       repeat(30, 'A') + "\r\n" + repeat(30, 'A') + "\r\n" + repeat(20, 'A') + "\r\n" + repeat(20, 'A') + "\r\n",
       repeat(80, 'A') + "\r\n" + repeat(20, 'A') + "\r\n", "", repeat(100, 'A') + "\r\n"},
      {"a wide character that would start in the last column goes to the next row", 20,
       [=](Console& c) {
         // After 19 letters one column is left and the character needs two, so the row ends one
         // column short. In the second text there is a blank to break at, and the character goes
         // down together with its word.
         c.say("ABCDEFGHIJKLMNOPQRS" + sun);
         c.say("ABCDEFGHI JKLMNOPQR" + sun);
       },
       "ABCDEFGHIJKLMNOPQRS\r\n" + sun + "\r\nABCDEFGHI\r\nJKLMNOPQR" + sun + "\r\n",
       "ABCDEFGHIJKLMNOPQRS" + sun + "\r\nABCDEFGHI JKLMNOPQR" + sun + "\r\n"},
      {"a zero-width character after a blank past a full row goes with the blank", 20,
       [=](Console& c) { c.say("abcdefghijklmnopqrst " + zeroWidth + " uvw"); },
       "abcdefghijklmnopqrst\r\nuvw\r\n", "abcdefghijklmnopqrst " + zeroWidth + " uvw\r\n"},
      {"a zero-width character after blanks at the line's end is written where they fit", 20,
       [=](Console& c) {
         // 19 letters and a blank fit in 20 columns, so the zero-width character behind them is
         // written as well. With 20 letters the blank falls outside the row and takes the
         // zero-width character with it. Within a row both are kept.
         c.say("abcdefghijklmnopqrs " + zeroWidth);
         c.say("abcdefghijklmnopqrst " + zeroWidth);
         c.say("AB " + zeroWidth + "CD");
       },
       "abcdefghijklmnopqrs " + zeroWidth + "\r\nabcdefghijklmnopqrst\r\nAB " + zeroWidth + "CD\r\n",
       "abcdefghijklmnopqrs " + zeroWidth + "\r\nabcdefghijklmnopqrst " + zeroWidth + "\r\nAB " + zeroWidth +
           "CD\r\n"},
      {"the ? of a prompt belongs to its word", 20,
       [](Console& c) {
         // The question fills the 20 columns, so the ? would be the 21st. It may not stand alone
         // on a row and takes LIKES with it.
         c.sayInline("WHAT WOULD YOU LIKES");
         EXPECT_EQ(c.askText(), "OUT");
       },
       "WHAT WOULD YOU\r\nLIKES? OUT\r\n", "WHAT WOULD YOU LIKES? OUT\r\n", "OUT\r"},
      {"the blank after a ? that fills the row is dropped", 20,
       [](Console& c) {
         // 19 columns and the ? fill the row. The blank after it is not carried over, so the
         // answer starts in the first column of the next row.
         c.sayInline("WHAT WOULD YOU LIKE");
         EXPECT_EQ(c.askText(), "OUT");
       },
       "WHAT WOULD YOU LIKE?\r\nOUT\r\n", "WHAT WOULD YOU LIKE? OUT\r\n", "OUT\r"},
      {"a typed answer wraps anywhere", 20,
       [](Console& c) {
         // The question and prompt take 11 columns, so 9 characters of the answer fit: "NOT THIS "
         // with its blank. Answers are cut by columns alone and keep their blanks, because each
         // one is something the user typed and can edit.
         c.sayInline("WHICH ONE");
         EXPECT_EQ(c.askText(), "NOT THIS ONE BUT THAT");
       },
       "WHICH ONE? NOT THIS \r\nONE BUT THAT\r\n", "WHICH ONE? NOT THIS ONE BUT THAT\r\n", "NOT THIS ONE BUT THAT\r"},
      {"Redo from start after a refusal", 12,
       [](Console& c) {
         c.sayInline("WHICH NUMBER");
         EXPECT_EQ(c.askNumber(), 2.0F);
       },
       "WHICH\r\nNUMBER? X\r\n\r\nRedo from\r\nstart\r\n? 2\r\n", "WHICH NUMBER? X\r\n\r\nRedo from start\r\n? 2\r\n",
       "X\r2\r"},
      {"the failure report", 10, [](Console& c) { c.reportFailure("Input past end of file"); },
       "\r\nInput past\r\nend of\r\nfile\r\n", "\r\nInput past end of file\r\n"},
      {"the break key at a question", 16,
       [](Console& c) {
         // The prompt ends at column 14 and the mark needs 7 more, which exceeds 16, so it moves
         // down whole. The blank after the ? was already shown when the wait began and cannot be
         // taken back.
         c.sayInline("WHICH NUMBER");
         EXPECT_THROW(c.askNumber(), BreakKeyPressed);
       },
       "WHICH NUMBER? \r\n*Break*", "WHICH NUMBER? *Break*", "\x03"},
      {"the break key after an answer that fills the row", 10,
       [](Console& c) { EXPECT_THROW(c.askText(), BreakKeyPressed); }, "? ABCDEFGH\r\n*Break*", "? ABCDEFGH*Break*",
       "ABCDEFGH\x03"},
      {"the break key after an answer it does not fit behind", 10,
       [](Console& c) { EXPECT_THROW(c.askText(), BreakKeyPressed); }, "? AB\r\n*Break*", "? AB*Break*", "AB\x03"},
      {"the break key after an answer it fits behind", 10,
       [](Console& c) { EXPECT_THROW(c.askText(), BreakKeyPressed); }, "? A*Break*", "? A*Break*", "A\x03"},
  };
}

TEST(ConsoleNarrow, BreaksRowsBetweenWordsAndLeavesTheLineAsItIsElsewhere) {
  for (const NarrowCase& c : narrowCases()) {
    const struct {
      bool screen;
      int width;
      // A reference into the case, not a copy. Both branches of the choice for the file are
      // strings of the case, so no temporary is bound, and the case outlives the runs.
      const std::string& output;
    } runs[] = {{true, c.width, c.narrow}, {true, 80, c.wide}, {true, 120, c.wide}, {true, 0, c.wide},
                {false, c.width, c.toFile.empty() ? c.wide : c.toFile}};
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(c.what) + (run.screen ? " on a terminal " : " to a file, ") +
                   std::to_string(run.width) + " columns");
      FakeTerminal terminal(false, run.screen);
      terminal.width = run.width;
      terminal.type(c.typed);
      {
        // The charset is set so that bytes are taken together as characters and counted by their
        // columns, which the cases with wide and zero-width characters need.
        Console console(terminal, Charset::kUtf8);
        c.write(console);
        console.finish();
      }
      EXPECT_EQ(terminal.output, run.output);
    }
  }
}

TEST(ConsoleNarrow, ShowsThePromptBeforeItWaits) {
  struct Recording : FakeTerminal {
    Recording() : FakeTerminal(false, true) { width = 20; }
    ReadResult read(char* buffer, size_t size, int timeoutMs) override {
      shownAtRead.push_back(output);
      return FakeTerminal::read(buffer, size, timeoutMs);
    }
    std::vector<std::string> shownAtRead;
  } terminal;
  terminal.type("OUT\r");
  {
    Console console(terminal);
    console.say("");
    console.sayInline("WHAT WOULD YOU LIKE TO DO NEXT");
    EXPECT_EQ(console.askText(), "OUT");
    console.finish();
  }
  ASSERT_EQ(terminal.shownAtRead.size(), 1U);
  // The last word of a row may be held back while more pieces can join it, but a wait must release
  // it. If "TO DO NEXT? " were missing here, the user would face an unfinished question.
  EXPECT_EQ(terminal.shownAtRead[0], "\r\nWHAT WOULD YOU LIKE\r\nTO DO NEXT? ");
}

TEST(ConsoleNarrow, TheAnswerStartsWhereTheRowLeftTheCursor) {
  const struct {
    const char* question;
    int width;
    std::vector<std::string> rows;
    int cursorColumn;  // the row's column after "? " and the answer
  } cases[] = {
      {"WHAT WOULD YOU LIKE TO DO NEXT", 40, {"WHAT WOULD YOU LIKE TO DO NEXT? MOVE"}, 36},
      {"WHAT WOULD YOU LIKE TO DO NEXT", 30, {"WHAT WOULD YOU LIKE TO DO", "NEXT? MOVE"}, 10},
      {"WHAT WOULD YOU LIKE TO DO NEXT", 31, {"WHAT WOULD YOU LIKE TO DO NEXT?", "MOVE"}, 4},
      {"WHAT WOULD YOU LIKE TO DO NEXT", 32, {"WHAT WOULD YOU LIKE TO DO NEXT?", "MOVE"}, 4},
      {"WOULD YOU LIKE AN INTRODUCTION (YES OR NO)", 40, {"WOULD YOU LIKE AN INTRODUCTION (YES OR", "NO)? MOVE"}, 9},
  };
  // What the screen shows when the console waits for the key after MOVE.
  struct Recording : FakeTerminal {
    Recording() : FakeTerminal(true, true) {}
    ReadResult read(char* buffer, size_t size, int timeoutMs) override {
      shownAtRead.push_back(output);
      return FakeTerminal::read(buffer, size, timeoutMs);
    }
    std::vector<std::string> shownAtRead;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.question) + " on " + std::to_string(c.width));
    Recording terminal;
    terminal.width = c.width;
    // Enter comes in a read of its own, so the second snapshot shows the finished answer with the
    // cursor still behind it.
    terminal.type("MOVE");
    terminal.type("\r");
    {
      Console console(terminal);
      console.sayInline(c.question);
      EXPECT_EQ(console.askText(), "MOVE");
      console.finish();
    }
    ASSERT_EQ(terminal.shownAtRead.size(), 2U);
    Screen screen(c.width, 10);
    // The emulator has the terminal's real width, so its cursor shows whether the console's idea
    // of the row and column agrees with what a screen does.
    screen.feed(terminal.shownAtRead[1]);
    EXPECT_EQ(rowsOf(screen), c.rows);
    EXPECT_EQ(screen.cursorRow(), static_cast<int>(c.rows.size()) - 1);
    EXPECT_EQ(screen.cursorColumn(), c.cursorColumn);
    EXPECT_EQ(screen.unknown, "");
  }
}

TEST(ConsoleNarrow, BreakGoesWholeToTheNextRowAndTheKeyWaitBreaksBetweenWords) {
  // NAME and the prompt take 6 of 20 columns, so 14 characters fit behind them. 30 letters leave
  // 16 on the second row, where the mark's 7 do not fit. With HELLO THERE FRIEND only IEND is
  // left, and 4 + 7 fits. 14 letters fill the first row, and the mark goes below.
  const struct {
    std::string typed;
    std::vector<std::string> rows;
  } cases[] = {
      {repeat(30, 'A'), {"NAME? " + repeat(14, 'A'), repeat(16, 'A'), "*Break*", "Hit any key to", "return to system"}},
      {"HELLO THERE FRIEND", {"NAME? HELLO THERE FR", "IEND*Break*", "Hit any key to", "return to system"}},
      {repeat(14, 'A'), {"NAME? " + repeat(14, 'A'), "*Break*", "Hit any key to", "return to system"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    FakeTerminal terminal(true, true);
    terminal.width = 20;
    // Home moves the cursor away from the end of the answer, so the console has to find its way
    // back across the rows before it places the mark.
    terminal.type(c.typed + "\x1b[H\x03");
    terminal.wait();
    terminal.type("k");
    Console console(terminal);
    console.sayInline("NAME");
    EXPECT_THROW(console.askText(), BreakKeyPressed);
    console.waitForFinalKey();
    Screen screen = shown(terminal, 20);
    EXPECT_EQ(rowsOf(screen), c.rows);
    EXPECT_EQ(screen.cursorRow(), static_cast<int>(c.rows.size()));
    EXPECT_EQ(screen.cursorColumn(), 0);
    EXPECT_EQ(screen.unknown, "");
  }
  {
    SCOPED_TRACE("noted before the question is answered: the blank after the ? is not written either");
    FakeTerminal terminal(true, true);
    terminal.width = 16;
    terminal.type("3\r");
    Console console(terminal);
    console.sayInline("WHICH NUMBER");
    // The break is noted before the prompt is written, unlike a Ctrl-C typed during the wait. The
    // prompt's blank has not been shown yet and is dropped at the row's end.
    terminal.noteSignal(PendingSignal::kBreak);
    EXPECT_THROW(console.askNumber(), BreakKeyPressed);
    console.finish();
    EXPECT_EQ(terminal.output, "WHICH NUMBER?\r\n*Break*");
  }
}

TEST(ConsoleNarrow, AResizeTakesEffectAtTheNextPiece) {
  FakeTerminal terminal(false, true);
  {
    Console console(terminal);
    console.sayInline("ONE TWO ");
    // Text already said keeps its place, and the new width counts from the next piece on: ONE TWO
    // THREE FOUR has 18 columns, and FIVE would make it 23.
    terminal.width = 20;
    console.say("THREE FOUR FIVE SIX SEVEN");
    console.sayInline("EIGHT NINE TEN ");
    terminal.width = 30;
    console.say("ELEVEN TWELVE THIRTEEN");
    console.sayInline("ONE TWO THREE");
    // THREE ended at column 13 when it was said, but it was not yet settled. At width 10 it moves
    // down and joins FOUR, which together fill the row exactly.
    terminal.width = 10;
    console.say(" FOUR");
    terminal.width = 80;
    console.say("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG");
    console.finish();
  }
  EXPECT_EQ(terminal.output,
            "ONE TWO THREE FOUR\r\nFIVE SIX SEVEN\r\n"
            "EIGHT NINE TEN ELEVEN TWELVE\r\nTHIRTEEN\r\n"
            "ONE TWO\r\nTHREE FOUR\r\n"
            "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG\r\n");
}

// ---------------------------------------------------------------------------
// At a UTF-8 terminal

TEST(ConsoleUtf8, AskLineCountsBytes) {
  const std::string sun = "\xE6\x97\xA5";  // 3 bytes
  std::string fits;
  for (int i = 0; i < 18; ++i) fits += sun;
  fits += "\xC3\xA9";  // 18 x 3 + 2 = 56 bytes
  FakeTerminal terminal(true, true);
  // The first line has one more character of 2 bytes, 58 in all, and is refused although it shows
  // only 20 characters. The limit of 56 is one of bytes, not of characters or columns.
  terminal.type(fits + "\xC3\xA9\r" + fits + "\r");
  {
    Console console(terminal, Charset::kUtf8);
    EXPECT_EQ(console.askLine(), fits);
    console.finish();
  }
  Screen screen = shown(terminal);
  EXPECT_EQ(screen.row(2), "I'LL RUN OUT OF CRAYON WITH A LINE THAT LONG.");
  EXPECT_EQ(screen.row(4), "? " + fits);
}

TEST(ConsoleUtf8, AResizeDuringAnAnswerDrawsItAgainOnALineOfItsOwn) {
  FakeTerminal terminal(true, true);
  terminal.type("HELLO");
  // The answer typed so far is kept and drawn again behind a new prompt, without the question. The
  // old row stays as it was, because its position is no longer certain after the width has
  // changed.
  terminal.resizeTo(40);
  terminal.type(" THERE\r");
  {
    Console console(terminal, Charset::kUtf8);
    console.sayInline("NAME");
    EXPECT_EQ(console.askText(), "HELLO THERE");
    console.finish();
  }
  Screen screen = shown(terminal, 40);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"NAME? HELLO", "? HELLO THERE"}));
  EXPECT_EQ(screen.unknown, "");
}

TEST(ConsoleUtf8, AStopFromOutsideSetsRawModeAgainAndDrawsTheAnswerAgain) {
  FakeTerminal terminal(true, true);
  terminal.type("HI");
  // This signal does not end the ask. The shell may have changed the terminal's mode and written
  // on the screen during the stop, so the mode is set again and HI is drawn on a new row before
  // the answer goes on.
  terminal.interrupt(PendingSignal::kContinue);
  terminal.type("!\r");
  {
    Console console(terminal, Charset::kUtf8);
    EXPECT_EQ(console.askText(), "HI!");
    console.finish();
  }
  EXPECT_EQ(terminal.resumes, 1);
  EXPECT_EQ(rowsOf(shown(terminal)), (std::vector<std::string>{"? HI", "? HI!"}));
}

TEST(ConsoleUtf8, PipedAnswersKeepEveryByte) {
  // Ctrl-A (refused), Esc and a letter (the Esc erases), an OSC's start (an
  // Esc again) and broken UTF-8 from a pipe: as they always were.
  FakeTerminal terminal(false, false);
  // From a pipe an Esc before a letter or a ] is the erasing key: the first removes AB, the second
  // removes C, and "]D" is kept as plain text. The incomplete UTF-8 bytes pass unchanged into both
  // the answer and the echo. The length of 12 is given explicitly and includes the Enter.
  terminal.type(std::string("A\x01" "B\x1b" "C\x1b]D\xE6\x97" "E\r", 12));
  {
    Console console(terminal, Charset::kUtf8);
    EXPECT_EQ(console.askText(), "]D\xE6\x97" "E");
    console.finish();
  }
  EXPECT_EQ(terminal.output, "? ]D\xE6\x97" "E\r\n");
}

}  // namespace
