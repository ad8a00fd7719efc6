// A scripted Terminal: keys arrive in the chunks a test gives, timeouts and
// signals where the test puts them, and everything written is kept.
#pragma once

#include <deque>
#include <string>

#include "console/terminal.h"

class FakeTerminal : public Terminal {
 public:
  FakeTerminal(bool inputIsTerminal, bool outputIsTerminal)
      : inputTerminal_(inputIsTerminal), outputTerminal_(outputIsTerminal) {}

  // One read() hands over these bytes (or as many as it asks for).
  void type(std::string bytes) { script_.push_back({Event::kBytes, std::move(bytes), {}}); }
  // The next read() that waits with a time limit runs out of time; a read
  // without a limit passes over it.
  void wait() { script_.push_back({Event::kWait, {}, {}}); }
  // The next read() is interrupted by this signal.
  void interrupt(PendingSignal signal) { script_.push_back({Event::kSignal, {}, signal}); }
  // A signal noted now, outside any read (say, during a file operation).
  void noteSignal(PendingSignal signal) { pending_ = signal; }
  // From now on every write fails, as on a closed pipe.
  void breakOutput() { outputBroken_ = true; }

  bool inputIsTerminal() const override { return inputTerminal_; }
  bool outputIsTerminal() const override { return outputTerminal_; }

  ReadResult read(char* buffer, size_t size, int timeoutMs) override {
    ++reads;
    while (!script_.empty()) {
      Event& event = script_.front();
      if (event.kind == Event::kSignal) {
        pending_ = event.signal;
        script_.pop_front();
        return {ReadStatus::kInterrupted};
      }
      if (event.kind == Event::kWait) {
        script_.pop_front();
        if (timeoutMs >= 0) return {ReadStatus::kTimedOut};
        continue;
      }
      size_t count = std::min(size, event.bytes.size());
      event.bytes.copy(buffer, count);
      event.bytes.erase(0, count);
      if (event.bytes.empty()) script_.pop_front();
      return {ReadStatus::kData, count};
    }
    return {ReadStatus::kEnded};
  }

  bool write(std::string_view bytes) override {
    ++writes;
    if (outputBroken_) return false;
    output += bytes;
    return true;
  }

  void enterRawMode() override { rawMode = inputTerminal_; }
  void leaveRawMode() override { rawMode = false; }
  void discardTypeahead() override {
    ++discards;
    // Keys already sent but not yet read are lost, as on a real terminal.
    while (!script_.empty() && script_.front().kind == Event::kBytes) script_.pop_front();
  }
  void pause(int ms) override { pausedMs += ms; }
  void suspend() override { ++suspends; }
  void resumeRawMode() override {
    ++resumes;
    rawMode = inputTerminal_;
  }
  int columns() override { return width; }

  PendingSignal takeSignal() override {
    PendingSignal taken = pending_;
    if (taken != PendingSignal::kTerminate) pending_ = PendingSignal::kNone;
    return taken;
  }

  std::string output;
  int writes = 0;
  int reads = 0;
  int discards = 0;
  int pausedMs = 0;
  int suspends = 0;
  int resumes = 0;
  int width = 80;  // what columns() gives; a test changes it for a resize
  bool rawMode = false;

 private:
  struct Event {
    enum Kind { kBytes, kWait, kSignal } kind;
    std::string bytes;
    PendingSignal signal;
  };
  bool inputTerminal_;
  bool outputTerminal_;
  bool outputBroken_ = false;
  PendingSignal pending_ = PendingSignal::kNone;
  std::deque<Event> script_;
};
