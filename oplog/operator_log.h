// The operator's log: one line in the system log for each failure that
// ends a run and for each change of the world, naming the world, the
// caverns and where the visitor came from; never what a visitor typed.
// Lines are only ever logged once the world's lock is let go, so that a
// slow log cannot hold other visitors up.
#pragma once

#include <string>
#include <string_view>

#include "oplog/system_log.h"
#include "world.h"

// Where a visitor came from, as the server that started the run says: the
// first field of SSH_CONNECTION (sshd), else REMOTE_ADDR (systemd for a
// socket with Accept=yes, and the web door), else REMOTE_HOST (the host
// name the telnet recipe passes on). Each argument is the variable's value
// or null. A value that is no address or host name is passed over.
// "from ADDRESS", or "on this machine" when none says.
std::string visitorOrigin(const char* sshConnection, const char* remoteAddr, const char* remoteHost);

// "ENOSPC (No space left on device)"; "error 12345" for a number the
// system has no name for.
std::string describeError(int error);

class OperatorLog {
 public:
  // `who` ends every line ("visitor from 192.0.2.7"); `world` is the data
  // file as the run names it, and `folder` the working folder that a
  // relative name is read in.
  OperatorLog(SystemLog& log, std::string who, std::string folder, std::string world);

  // The message the visitor was shown, the step that failed, the errno's
  // name and text, and the file, when it is not the world.
  void failure(const Failure& failure);
  // The same for a failure the run went on after, unseen by the visitor.
  void noted(const Failure& failure);

  // The visit's changes, each once it is stored.
  void wrote(CavernNumber cavern, int lines);
  void built(CavernNumber cavern, CavernNumber from);
  void dug(CavernNumber from, CavernNumber to);

  // A change made by the operator's tool: its command and what it did.
  void changed(std::string_view command, std::string_view what);

 private:
  void log(LogSeverity severity, const std::string& event);
  std::string describe(const char* what, const Failure& failure) const;
  std::string absolute(const std::string& path) const;

  SystemLog& log_;
  std::string who_;
  std::string folder_;
  std::string world_;  // absolute
};
