// Child processes and the files they write: every child starts with a clean signal state and only
// its standard streams, dies with the engine, and is found and ended when the engine stops.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace proc {

struct Command {
  // argv[0] is the program: a path, or a bare name looked up on the engine's PATH.
  std::vector<std::string> argv = {};
  // The child's whole environment; nullopt passes the engine's own.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // Descriptors that become the child's standard streams; -1 gives it /dev/null. The caller keeps
  // ownership. Nothing else is inherited.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the command as the leader of a process group of its own, with no signal blocked, every
// signal at its default action, and SIGKILL as its parent-death signal. The death signal is tied to
// the calling thread, so that thread must wait for the child itself (Wait). Errors: the system's
// reason (callers name the program), or "the engine is stopping" once EndChildren has begun.
utils::Result<pid_t> Spawn(const Command& cmd);

// Waits for the child to end and returns its wait status.
utils::Result<int> Wait(pid_t pid);

// Waits like Wait, asking stop at every poll interval; once it answers yes, the child's whole
// process group is killed and waited for, and stopped says so. For children that must end when
// their job is cancelled however long they would run.
struct Waited {
  int status = 0;  // the wait status
  bool stopped = false;
};
utils::Result<Waited> WaitOrKill(pid_t pid, const std::function<bool()>& stop,
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// Sends sig to the child's whole process group.
void Signal(pid_t pid, int sig);

// "exited with status N" or "was killed by signal N".
std::string DescribeExit(int wait_status);

// The temporary name a file is written under before it is complete: "<final>.part-<pid>-<n>" in
// the same folder, so that the rename into place is atomic.
std::string PartialName(const std::string& final_path);
bool IsPartialName(const std::string& file_name);

// Makes a finished partial file durable and gives it its final name (fsync, rename, fsync of the
// folder). Errors name the file.
utils::Status CommitPartial(const std::string& partial, const std::string& final_path);

// Removes every partial file under root whose writer is gone (its process no longer runs).
// Returns the removed paths; errors of single files are reported in `failures`.
struct Sweep {
  std::vector<std::string> removed;
  std::vector<std::string> failures;
};
Sweep RemovePartials(const std::string& root);

// Marks work that drives a child or writes a partial file, for the lifetime of the object. The
// engine's stop waits for such work to wind down and removes the partial files of work that did not.
class Work {
 public:
  explicit Work(std::string partial = "");
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

 private:
  std::string partial_;
};

// True once EndChildren has begun; no new child is started after that.
bool Stopping();

struct StopReport {
  int terminated = 0;  // children sent SIGTERM
  int killed = 0;      // children still running after the grace, sent SIGKILL
  std::vector<std::string> removed;  // partial files of work that did not wind down
};
// Ends every running child of this process (children started inside loaded libraries too): SIGTERM
// to each child's group, then SIGKILL after `grace`; waits for the work in flight to clean up
// after itself and removes the partial files of work that is still not done.
StopReport EndChildren(std::chrono::milliseconds grace);

}  // namespace proc
