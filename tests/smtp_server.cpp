/*
 * Runs the Python SMTP server as a child process and follows it through two channels: a pipe on
 * its standard output, read for the port, and an events file read afresh on every query. Start
 * hands out an object only once the port is known. The destructor ends the child and deletes its
 * folder, which also cleans up when Start gives up halfway.
 */
#include "tests/smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/grpc_certs.h"

extern char** environ;

namespace testsupport {
namespace {

// Debian's interpreter, where python3-aiosmtpd is installed; a python3 earlier on PATH may not
// have it.
constexpr const char* kPython = "/usr/bin/python3";
// The timeout message in ReadPort spells this number out, so the two must change together.
constexpr std::chrono::seconds kStartTimeout{15};
constexpr std::chrono::milliseconds kPollStep{20};

std::string ScriptPath() { return std::string(MORVIK_SOURCE_DIR) + "/tests/smtp_server.py"; }

// Reads the child's first line ("PORT <n>") within the time limit.
utils::Result<int> ReadPort(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kStartTimeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return utils::Status::Error("smtp test server: no port announced within 15 s");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    // The line may come in pieces, so they are collected until a line end; 0 bytes means the
    // child's output was closed.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return utils::Status::Error("smtp test server exited before listening; output: " + line);
    line.append(buf, static_cast<size_t>(n));
  }
  int port = 0;
  if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) return utils::Status::Error("smtp test server said: " + line);
  return port;
}

}  // namespace

utils::Result<std::unique_ptr<SmtpServer>> SmtpServer::Start(const SmtpServerOptions& o) {
  std::unique_ptr<SmtpServer> s(new SmtpServer());
  auto dir = MakeTempDir("smtp_events_");
  if (!dir.ok()) return dir.status();
  s->dir_ = *dir;
  s->events_file_ = s->dir_ + "/events.jsonl";

  std::vector<std::string> args = {kPython,   ScriptPath(),  "--mode",      o.mode,       "--host",
                                   o.ip,      "--port",      std::to_string(o.port),      "--user",
                                   o.user,    "--password",  o.password,  "--mechanisms", o.mechanisms,
                                   "--events", s->events_file_};
  if (!o.cert_file.empty()) args.insert(args.end(), {"--cert", o.cert_file, "--key", o.key_file});
  if (o.auth_required) args.push_back("--auth-required");
  // These pointers refer into args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return utils::Status::Error("smtp test server: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&s->pid_, kPython, &actions, nullptr, argv.data(), environ);
  // Closing the parent's copy of the write end below lets ReadPort see end of file when the child
  // dies early, instead of waiting for the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  s->stdin_fd_ = in[1];
  if (rc != 0) {
    ::close(out[0]);
    // The destructor signals any pid above 0, so a failed spawn must not leave such a value
    // behind.
    s->pid_ = -1;
    return utils::Status::Error(std::string("smtp test server: cannot run ") + kPython);
  }
  auto port = ReadPort(out[0]);
  ::close(out[0]);
  if (!port.ok()) return port.status();
  s->port_ = *port;
  return s;
}

SmtpServer::~SmtpServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // The child is reaped before its folder is removed, so it can no longer write there.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::vector<nlohmann::json> SmtpServer::Events() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(events_file_);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions lets a line that is still being written be skipped; a later call
    // can read it whole.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> SmtpServer::Messages() const {
  std::vector<nlohmann::json> out;
  for (auto& e : Events())
    if (e.value("event", "") == "message") out.push_back(e);
  return out;
}

bool SmtpServer::WaitForMessages(size_t n, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The count comes before the clock check, so messages already there give true even with a zero
  // timeout.
  while (Messages().size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

}  // namespace testsupport
