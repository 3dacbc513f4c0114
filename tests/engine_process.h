// Test fixture: a private program folder holding a copy of the built engine (and the
// compression library when built), started as a real process with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/free_port.h"

namespace testsupport {

class EngineProcess {
 public:
  // Lays out the folder with conf/set.ini holding the given text.
  explicit EngineProcess(const std::string& set_ini);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& relative) const;

  // Starts the engine with the arguments, current directory = the program folder, only the
  // standard streams open, no signal blocked and every signal at its default action (as systemd
  // starts a service). Output and log text of earlier runs is no longer seen.
  void Start(const std::vector<std::string>& args = {});
  // From the next Start on, the engine starts with hang-up, interrupt and terminate blocked and
  // ignored, as a careless parent may leave them; and with these NAME=value entries in its
  // environment (replacing the test's own of the same name).
  void StartWithStopSignalsBlocked(bool on) { block_stop_signals_ = on; }
  void AddEnvironment(const std::string& entry) { extra_env_.push_back(entry); }
  // Exit status, or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout);
  // Exit status, or nullopt while it still runs after the timeout (it is left running).
  std::optional<int> Poll(std::chrono::milliseconds timeout);
  void Signal(int sig);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Runs one more copy of the engine in the same folder, beside the one Start began, until it
  // ends (killed after the timeout: status -1), with its own output.
  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome RunAnother(const std::vector<std::string>& args, std::chrono::milliseconds timeout);
  // Waits until the file (stdout, stderr or log/cron.log) contains the text.
  bool WaitForText(const std::string& file, const std::string& text, std::chrono::milliseconds timeout) const;

  std::string Stdout() const;
  std::string Stderr() const;
  std::string Log() const;
  std::string ReadFile(const std::string& relative) const;

 private:
  // Starts the engine with its output going to the two files (relative to the folder).
  pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) const;

  std::string dir_;
  pid_t pid_ = -1;
  bool block_stop_signals_ = false;
  std::vector<std::string> extra_env_;
  size_t log_offset_ = 0;  // length of log/cron.log when the current run started
};

// Path of a program built into the build tree's bin folder.
std::string BuiltProgram(const std::string& name);

// A TCP connection to 127.0.0.1:port held open (and silent) for the object's lifetime.
class LoopbackClient {
 public:
  explicit LoopbackClient(int port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace testsupport
