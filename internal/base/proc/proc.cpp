#include "internal/base/proc/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace proc {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPartialMark = ".part-";
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// After SIGKILL a child is gone at once; this is how long its caller gets to notice and clean up.
constexpr auto kSettleAfterKill = std::chrono::seconds(1);

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

std::atomic<bool> g_stopping{false};
std::mutex g_work_mu;
std::unordered_map<const Work*, std::string> g_work;  // guarded by g_work_mu: partial file per work

size_t ActiveWork() {
  std::lock_guard lock(g_work_mu);
  return g_work.size();
}

// A bare name is looked up on PATH here, before the fork, because the child may only make system calls.
std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : kDefaultPath;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Closes first..last (last -1: every descriptor from first on).
void CloseRange(int first, int last, int max_fd) {
  if (last >= 0 && first > last) return;
  const unsigned upper = last < 0 ? ~0U : static_cast<unsigned>(last);
  if (::close_range(static_cast<unsigned>(first), upper, 0) == 0) return;
  for (int fd = first; fd < max_fd && (last < 0 || fd <= last); ++fd) ::close(fd);
}

[[noreturn]] void ChildFails(int report) {
  const int err = errno;
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child between fork and exec: system calls only, no allocation, no locks.
[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, const int (&streams)[3],
                            int report, pid_t parent, int max_fd) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the engine died before the death signal was armed

  // Ignored signals would stay ignored across exec, and the engine blocks its stop signals in every
  // thread: left as they are, the child could not be stopped with SIGTERM. The kernel call is used
  // directly because the C library refuses to touch the signals it reserves for itself, which an
  // ignoring ancestor would otherwise pass on to every child.
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    int fd = streams[i];
    if (fd < 0) fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0) ChildFails(report);
    // Moved above 2 first, so that placing one stream never overwrites the source of another.
    moved[i] = ::fcntl(fd, F_DUPFD, 3);
    if (moved[i] < 0) ChildFails(report);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) ChildFails(report);
  }
  CloseRange(3, report - 1, max_fd);
  CloseRange(report + 1, -1, max_fd);
  ::execve(path, argv, envp);
  ChildFails(report);
}

// Children of this process that have not ended yet (zombies are ended).
std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == self && state != 'Z' && state != 'X') out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

utils::Result<pid_t> Spawn(const Command& cmd) {
  if (Stopping()) return utils::Status::Error("the engine is stopping");
  if (cmd.argv.empty() || cmd.argv[0].empty()) return utils::Status::Error("no program given");
  const std::string path = Resolve(cmd.argv[0]);
  if (path.empty()) return utils::Status::Error(ErrnoText(ENOENT));

  std::vector<std::string> args = cmd.argv;
  std::vector<std::string> env;
  if (cmd.env) {
    env = *cmd.env;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : (1 << 20);
  const int streams[3] = {cmd.stdin_fd, cmd.stdout_fd, cmd.stderr_fd};

  // The child reports a failed exec on this pipe; a successful exec closes it without a word.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return utils::Status::Error("pipe: " + ErrnoText(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(path.c_str(), argv.data(), envp.data(), streams, report[1], parent, max_fd);
  const int fork_errno = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return utils::Status::Error("fork: " + ErrnoText(fork_errno));
  }
  ::setpgid(pid, pid);  // also here, so that a signal sent right away reaches the group

  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)Wait(pid);
    return utils::Status::Error(ErrnoText(child_errno));
  }
  return pid;
}

utils::Result<int> Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return utils::Status::Error("waitpid " + std::to_string(pid) + ": " + ErrnoText(errno));
  }
  return status;
}

utils::Result<Waited> WaitOrKill(pid_t pid, const std::function<bool()>& stop, std::chrono::milliseconds poll) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return Waited{status, false};
    if (ended < 0 && errno != EINTR) return utils::Status::Error("waitpid " + std::to_string(pid) + ": " + ErrnoText(errno));
    if (stop()) {
      Signal(pid, SIGKILL);
      auto killed = Wait(pid);
      if (!killed.ok()) return killed.status();
      return Waited{*killed, true};
    }
    std::this_thread::sleep_for(poll);
  }
}

void Signal(pid_t pid, int sig) {
  if (pid <= 0) return;
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

std::string DescribeExit(int wait_status) {
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "was killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "ended abnormally";
}

std::string PartialName(const std::string& final_path) {
  static std::atomic<unsigned> counter{0};
  return final_path + kPartialMark + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

namespace {

// The writer's pid of a partial name, or 0 when the name is not one.
pid_t PartialWriter(const std::string& file_name) {
  const size_t mark = file_name.rfind(kPartialMark);
  if (mark == std::string::npos || mark == 0) return 0;
  const std::string tail = file_name.substr(mark + std::strlen(kPartialMark));
  const size_t dash = tail.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == tail.size()) return 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (i != dash && (tail[i] < '0' || tail[i] > '9')) return 0;
  }
  const long pid = std::strtol(tail.c_str(), nullptr, 10);
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

utils::Status SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return utils::Status::Error("open " + path + ": " + ErrnoText(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return utils::Status::Error("sync " + path + ": " + ErrnoText(err));
  return utils::Status::Ok();
}

}  // namespace

bool IsPartialName(const std::string& file_name) { return PartialWriter(file_name) != 0; }

utils::Status CommitPartial(const std::string& partial, const std::string& final_path) {
  MORVIK_RETURN_IF_ERROR(SyncPath(partial, O_RDONLY));
  if (::rename(partial.c_str(), final_path.c_str()) != 0) {
    return utils::Status::Error("rename " + partial + " to " + final_path + ": " + ErrnoText(errno));
  }
  return SyncPath(fs::path(final_path).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

Sweep RemovePartials(const std::string& root) {
  Sweep sweep;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return sweep;
  const pid_t self = ::getpid();
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    sweep.failures.push_back("read " + root + ": " + ec.message());
    return sweep;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      sweep.failures.push_back("read " + root + ": " + ec.message());
      break;
    }
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const pid_t writer = PartialWriter(it->path().filename().string());
    if (writer == 0 || (writer != self && ProcessRuns(writer))) continue;
    const std::string path = it->path().string();
    if (fs::remove(it->path(), ec)) {
      sweep.removed.push_back(path);
    } else if (ec) {
      sweep.failures.push_back("remove " + path + ": " + ec.message());
    }
  }
  return sweep;
}

Work::Work(std::string partial) : partial_(std::move(partial)) {
  std::lock_guard lock(g_work_mu);
  g_work.emplace(this, partial_);
}

Work::~Work() {
  std::lock_guard lock(g_work_mu);
  g_work.erase(this);
}

bool Stopping() { return g_stopping.load(); }

StopReport EndChildren(std::chrono::milliseconds grace) {
  g_stopping = true;
  StopReport report;
  std::set<pid_t> terminated;
  const auto deadline = Clock::now() + grace;
  // Children may still appear while work already past its Spawn winds down; each one found is sent
  // SIGTERM once.
  while (true) {
    const std::vector<pid_t> children = LiveChildren();
    for (pid_t pid : children) {
      if (!terminated.insert(pid).second) continue;
      Signal(pid, SIGTERM);
      ++report.terminated;
    }
    if (children.empty() && ActiveWork() == 0) return report;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  for (pid_t pid : LiveChildren()) {
    Signal(pid, SIGKILL);
    ++report.killed;
  }
  const auto settle = Clock::now() + kSettleAfterKill;
  while (ActiveWork() > 0 && Clock::now() < settle) std::this_thread::sleep_for(kStopPoll);

  std::lock_guard lock(g_work_mu);
  for (const auto& [work, partial] : g_work) {
    if (!partial.empty() && ::unlink(partial.c_str()) == 0) report.removed.push_back(partial);
  }
  return report;
}

}  // namespace proc
