/*
 * Runs the built engine as a real child process in its own temporary folder and observes it
 * through exit status and files. The constructor prepares the folder, Start and RunAnother both
 * launch through Spawn, and the waiting methods poll at short intervals until a deadline. A
 * positive pid_ means a child not yet reaped; Poll and Wait set it to -1 once they have collected
 * it. Call Start again only after that, since it overwrites pid_.
 */
#include "tests/engine_process.h"
#include "tests/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

std::string BuiltProgram(const std::string& name) { return std::string(MORVIK_BINARY_DIR) + "/bin/" + name; }

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

LoopbackClient::LoopbackClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_in a = Loopback(port);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

EngineProcess::EngineProcess(const std::string& set_ini) {
  auto dir = MakeTempDir("morvik_engine_");
  if (!dir.ok()) throw std::runtime_error(dir.message());
  dir_ = *dir;
  fs::copy_file(BuiltProgram("MorvikBakupengine_tandri"), Path("MorvikBakupengine_tandri"));
  fs::permissions(Path("MorvikBakupengine_tandri"), fs::perms::owner_all, fs::perm_options::add);
  if (fs::exists(BuiltProgram("libzelqlib.so"))) fs::copy_file(BuiltProgram("libzelqlib.so"), Path("libzelqlib.so"));
  fs::create_directories(Path("conf"));
  // The temporary stream closes at the end of the statement, so the settings are written out
  // before Start can launch the engine.
  std::ofstream(Path("conf/set.ini")) << set_ini;
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string EngineProcess::Path(const std::string& relative) const { return (fs::path(dir_) / relative).string(); }

void EngineProcess::Start(const std::vector<std::string>& args) {
  std::error_code ec;
  fs::remove(Path("stdout.txt"), ec);
  fs::remove(Path("stderr.txt"), ec);
  // Output files are deleted for a new run but the log is kept, so its present length marks where
  // this run begins; a log that does not exist yet gives 0.
  log_offset_ = ReadFile("log/cron.log").size();
  pid_ = Spawn(args, "stdout.txt", "stderr.txt");
}

pid_t EngineProcess::Spawn(const std::vector<std::string>& args, const std::string& out_name,
                           const std::string& err_name) const {
  const std::string exe = Path("MorvikBakupengine_tandri");
  const std::string out = Path(out_name);
  const std::string err = Path(err_name);
  std::vector<std::string> env_strings = extra_env_;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its "=", so "HOME=/root" is replaced by an added "HOME=/tmp" but not by
    // "HOMEPAGE=x".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra_env_.begin(), extra_env_.end(),
                                      [&](const std::string& x) { return x.rfind(name, 0) == 0; });
    if (!replaced) env_strings.push_back(entry);
  }
  // These pointers refer into env_strings, which must not grow from here on: a reallocation would
  // leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Strings and argument arrays are complete before the fork, so the child allocates nothing; in a
  // multithreaded parent another thread might have held the allocator's lock at that moment.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Failing to enter the folder or to execute the program shows up as exit status 127. _exit
    // keeps the child from flushing stream buffers copied from the test.
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // The signal mask and ignored signals survive execve, so they are set here for the engine to
    // inherit. Without blocking requested, the empty mask also clears whatever the test process
    // had blocked.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
      ::signal(sig, block_stop_signals_ ? SIG_IGN : SIG_DFL);
      if (block_stop_signals_) sigaddset(&mask, sig);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Only the standard streams, as systemd starts a service.
    ::close_range(3, ~0U, 0);
    ::execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

EngineProcess::Outcome EngineProcess::RunAnother(const std::vector<std::string>& args,
                                                 std::chrono::milliseconds timeout) {
  std::error_code ec;
  fs::remove(Path("stdout-another.txt"), ec);
  fs::remove(Path("stderr-another.txt"), ec);
  // The pid stays local and the output files are separate, so Poll, Wait and Stdout keep referring
  // to the engine that Start launched.
  const pid_t pid = Spawn(args, "stdout-another.txt", "stderr-another.txt");
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return {-1, ReadFile("stdout-another.txt"), ReadFile("stderr-another.txt")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal is reported as 128 plus its number, as shells do: SIGTERM, 15, gives 143.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile("stdout-another.txt"),
          ReadFile("stderr-another.txt")};
}

std::optional<int> EngineProcess::Poll(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so a zero timeout still looks at the child once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // No child is left to wait for: an exit status is handed out once, and a later call gets -1.
  return -1;
}

int EngineProcess::Wait(std::chrono::milliseconds timeout) {
  // An empty result means that the child outlived the timeout and pid_ is still valid for the
  // kill.
  if (auto code = Poll(timeout)) return *code;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

void EngineProcess::Signal(int sig) {
  // With pid_ at -1, kill would address every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

std::string EngineProcess::ReadFile(const std::string& relative) const {
  // A file that cannot be opened reads as empty text, which lets callers poll for output before
  // the engine has created it.
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string EngineProcess::Stdout() const { return ReadFile("stdout.txt"); }
std::string EngineProcess::Stderr() const { return ReadFile("stderr.txt"); }
// The log may only grow during a run, because substr throws when the offset lies beyond the end.
std::string EngineProcess::Log() const { return ReadFile("log/cron.log").substr(log_offset_); }

bool EngineProcess::WaitForText(const std::string& file, const std::string& text,
                                std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The log goes through Log() so that text from an earlier run cannot satisfy the wait.
    const std::string have = file == "log/cron.log" ? Log() : ReadFile(file);
    if (have.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
