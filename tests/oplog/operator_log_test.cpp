// The operator's log through its seam: the lines of failures and changes,
// word for word; where a visitor came from; and, over whole visits, one
// line for each change, none while the world is locked, and nothing a
// visitor typed.
#include "oplog/operator_log.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "commands/visit_harness.h"
#include "oplog/readable_text.h"
#include "support/fake_system_log.h"

namespace {

using namespace harness;

constexpr const char* kWho = "visitor from 192.0.2.7";

TEST(OperatorLog, FailureLines) {
  struct Case {
    const char* what;
    Failure failure;
    const char* line;
  };
  // The parts keep a fixed order: message, file, step, errno, world, visitor. An absent part takes
  // its separator with it, and an errno of 0 prints nothing. The first row passes UMOOTX, the
  // world itself, so no separate file is named. A raw newline could split one entry in two, so it
  // is shown as \x0A.
  const Case cases[] = {
      {"a write on a full disk: the step, the errno's name and text",
       Failure(FailureKind::kFileSystem, "Disk full", ENOSPC, "pwrite of 130 bytes at byte 1024", "UMOOTX"),
       "failure \"Disk full\": pwrite of 130 bytes at byte 1024: ENOSPC (No space left on device); "
       "world /srv/cave/UMOOTX; visitor from 192.0.2.7"},
      {"no system call failed: no errno",
       Failure(FailureKind::kDamagedText, "Bad record length", 0, "a stored length of 300"),
       "failure \"Bad record length\": a stored length of 300; world /srv/cave/UMOOTX; visitor from 192.0.2.7"},
      {"the input ended: the message alone",
       Failure(FailureKind::kInputEnded, "Input past end of file"),
       "failure \"Input past end of file\"; world /srv/cave/UMOOTX; visitor from 192.0.2.7"},
      {"another file than the world is named, control bytes escaped",
       Failure(FailureKind::kFileSystem, "Path/File access error", EACCES, "open\nfor reading", "/backups/a\x1b[2J"),
       "failure \"Path/File access error\": /backups/a\\x1B[2J: open\\x0Afor reading: EACCES (Permission denied); "
       "world /srv/cave/UMOOTX; visitor from 192.0.2.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystemLog system;
    OperatorLog log(system, kWho, "/srv/cave", "UMOOTX");
    log.failure(c.failure);
    // Stops the test on a wrong count, since lines[0] is read next.
    ASSERT_EQ(system.lines.size(), 1U);
    EXPECT_EQ(system.lines[0].severity, LogSeverity::kError);
    EXPECT_EQ(system.lines[0].text, c.line);
  }
}

TEST(OperatorLog, ChangeLines) {
  FakeSystemLog system;
  // A world given by an absolute path stands alone in the line, without the folder before it. In
  // FailureLines, /srv/cave and UMOOTX are joined with a slash.
  OperatorLog log(system, "operator uid 0 on this machine", "/srv/cave/", "/worlds/UMOOTX");
  log.wrote(3, 1);
  log.wrote(3, 7);
  // The argument orders differ: built() takes the new cavern first and the one it was built from
  // second, while dug() takes the start first and the goal second.
  log.built(5, 3);
  log.dug(5, 1);
  log.changed("scrub", "40 bytes cleared");
  const char* expected[] = {
      "WRITE on cavern 3, 1 line; world /worlds/UMOOTX; operator uid 0 on this machine",
      "WRITE on cavern 3, 7 lines; world /worlds/UMOOTX; operator uid 0 on this machine",
      "BUILD of cavern 5 from cavern 3; world /worlds/UMOOTX; operator uid 0 on this machine",
      "DIG from cavern 5 to cavern 1; world /worlds/UMOOTX; operator uid 0 on this machine",
      "undermoot-admin scrub: 40 bytes cleared; world /worlds/UMOOTX; operator uid 0 on this machine",
  };
  ASSERT_EQ(system.lines.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(system.lines[i].severity, LogSeverity::kNotice);
    EXPECT_EQ(system.lines[i].text, expected[i]);
  }
}

TEST(OperatorLog, WhereTheVisitorCameFrom) {
  struct Case {
    // In the form sshd gives SSH_CONNECTION: client address, client port, server address, server
    // port. Only the text before the first blank becomes the origin.
    const char* sshConnection;
    const char* remoteAddr;
    const char* remoteHost;
    const char* origin;
  };
  const Case cases[] = {
      {"192.0.2.7 52144 198.51.100.1 22", "203.0.113.9", "telnet.example", "from 192.0.2.7"},
      {"2001:db8::7 52144 2001:db8::1 22", nullptr, nullptr, "from 2001:db8::7"},
      {nullptr, "203.0.113.9", "telnet.example", "from 203.0.113.9"},
      {nullptr, "fe80::1%eth0", nullptr, "from fe80::1%eth0"},
      {nullptr, nullptr, "visitor-7.example.org", "from visitor-7.example.org"},
      {nullptr, nullptr, nullptr, "on this machine"},
      // Values no server would set are passed over.
      {"", "", "", "on this machine"},
      {" 52144 198.51.100.1 22", "203.0.113.9", nullptr, "from 203.0.113.9"},
      {nullptr, "1.2.3.4; rm -rf /", "good.example", "from good.example"},
      {nullptr, "evil\nline", "\x1b[2J", "on this machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(visitorOrigin(c.sshConnection, c.remoteAddr, c.remoteHost), c.origin);
  }
  // Letters are accepted in a name, so it is the length that rules this one out: a DNS name has at
  // most 253 characters in text form.
  EXPECT_EQ(visitorOrigin(nullptr, std::string(254, 'a').c_str(), nullptr), "on this machine");
}

TEST(OperatorLog, ErrorNames) {
  EXPECT_EQ(describeError(ENOENT), "ENOENT (No such file or directory)");
  EXPECT_EQ(describeError(EIO), "EIO (Input/output error)");
  EXPECT_EQ(describeError(54321), "error 54321");
}

// A system log that notes, for each line, whether the world's lock was
// held when it came.
class LockWatchingLog : public SystemLog {
 public:
  explicit LockWatchingLog(const MemoryFileCalls& calls) : calls_(calls) {}

  void send(LogSeverity severity, std::string_view line) override {
    int held = 0;
    for (const auto& lock : calls_.locks) {
      // Replays the lock calls so far. With nobody else in the world, a change locks three bytes
      // from kWorldLockByte (+1), lets go of the two that start at the gate (not counted) and
      // later of the world (-1), so 0 means the world is free.
      if (lock.start == kWorldLockByte) held += lock.kind == RangeLock::kUnlock ? -1 : 1;
    }
    lines.push_back({severity, std::string(line)});
    heldAtLine.push_back(held);
  }

  std::vector<FakeSystemLog::Line> lines;
  std::vector<int> heldAtLine;

 private:
  // A reference, so each send() sees the lock calls made up to that moment; the calls must outlive
  // this log.
  const MemoryFileCalls& calls_;
};

// calls is declared before system because system keeps a reference to it, and members are
// constructed in the order of their declarations.
struct LoggedVisit {
  explicit LoggedVisit(std::string image) : calls(std::move(image)), system(calls) {}

  void run(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) terminal.type(answer + "\r");
    Console console(terminal);
    CavernFile file(calls, "UMOOTX");
    OperatorLog log(system, kWho, "/srv/cave", "UMOOTX");
    runVisit(console, file, log);
  }

  FakeTerminal terminal{false, false};
  MemoryFileCalls calls;
  LockWatchingLog system;
};

TEST(OperatorLogOfVisits, OneLineForEachChangeAndNoneWhileLocked) {
  LoggedVisit visit(world({{1, {"HALL", {2}, "ANN", {"OLD"}}}, {2, {"CELLAR", {1}, "BOB", {}}}}));
  // The first WRITE takes two lines before END; the last one ends at once and is still logged,
  // with 0 lines. The 2 after MOVE is no cavern number: the DIG that follows starts from cavern 3,
  // the one just built. MOVE logs nothing. The exact comparison below would show SECRET, HIDEOUT
  // or MALLORY if one reached a line.
  visit.run({"NO", "WRITE", "SECRET ONE", "SECRET TWO", "END", "BUILD", "HIDEOUT", "MALLORY", "MOVE", "2",
             "DIG", "CELLAR", "WRITE", "END", "OUT"});
  const char* expected[] = {
      "WRITE on cavern 1, 2 lines; world /srv/cave/UMOOTX; visitor from 192.0.2.7",
      "BUILD of cavern 3 from cavern 1; world /srv/cave/UMOOTX; visitor from 192.0.2.7",
      "DIG from cavern 3 to cavern 2; world /srv/cave/UMOOTX; visitor from 192.0.2.7",
      "WRITE on cavern 3, 0 lines; world /srv/cave/UMOOTX; visitor from 192.0.2.7",
  };
  ASSERT_EQ(visit.system.lines.size(), std::size(expected)) << visit.terminal.output;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(visit.system.lines[i].text, expected[i]);
    EXPECT_EQ(visit.system.heldAtLine[i], 0) << "logged while the world was locked: " << expected[i];
  }
}

TEST(OperatorLogOfVisits, RefusalsLogNothingAndAFailureLogsItsLine) {
  LoggedVisit refused(world({{1, {"HALL", {}, "ANN", {}}}}));
  // A dig to a name the world lacks, one to the visitor's own cavern, and an unknown command: none
  // of them changes the world.
  refused.run({"NO", "DIG", "NOWHERE", "DIG", "HALL", "FROB", "OUT"});
  EXPECT_TRUE(refused.system.lines.empty());

  // The WRITE's write fails: the visitor sees "Disk full", the
  // operator the step and errno, and neither sees the typed line.
  LoggedVisit failed(world({{1, {"HALL", {}, "ANN", {}}}}));
  // The room asked for before the write is granted, so the failure names pwrite as its step.
  failed.calls.failCall(MemoryFileCalls::Call::kWrite, 1, ENOSPC);
  failed.run({"NO", "WRITE", "MY SECRET", "END", "OUT"});
  ASSERT_EQ(failed.system.lines.size(), 1U);
  EXPECT_EQ(failed.system.lines[0].severity, LogSeverity::kError);
  // The write spans cavern 1 from its first record to the end of its last item: record 15 starts
  // at 14 * 128 = 1792, and an empty text there is just 2 length bytes, which makes 1794.
  EXPECT_EQ(failed.system.lines[0].text,
            "failure \"Disk full\": pwrite of 1794 bytes at byte 0: ENOSPC (No space left on device); "
            "world /srv/cave/UMOOTX; visitor from 192.0.2.7");
  EXPECT_EQ(failed.system.heldAtLine[0], 0);
  EXPECT_NE(failed.terminal.output.find("Disk full"), std::string::npos);
}

TEST(ReadableText, ValidUtf8AsItIsAndEverythingElseEscaped) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"ASCII", "HALL 7", "HALL 7"},
      {"two, three and four bytes", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x90\x89", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x90\x89"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"backslash", "a\\b", "a\\\\b"},
      {"C0 and DEL", std::string("\x00\x09\x1B\x7F", 4), "\\x00\\x09\\x1B\\x7F"},
      {"C1 as code points", "\xC2\x80\xC2\x85\xC2\x9F", "\\u0080\\u0085\\u009F"},
      {"the first code point after C1", "\xC2\xA0", "\xC2\xA0"},
      {"a lone Latin-1 byte", "Zo\xEB", "Zo\\xEB"},
      {"a stray continuation byte", "\x80X", "\\x80X"},
      {"a sequence cut short by the end", "A\xE2\x82", "A\\xE2\\x82"},
      {"a sequence cut short by ASCII", "\xE2\x82Z", "\\xE2\\x82Z"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"F5 and FF never lead", "\xF5\xFF", "\\xF5\\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readableText(c.text), c.shown);
  }
}

}  // namespace
