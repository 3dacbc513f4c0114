/*
 * Runs external programs for the fixtures in two ways. RunCommand starts a command, feeds and
 * drains its pipes and waits for its end, while ServerProcess forks a server into its own process
 * group, sends its output to a log file and tracks it by process id. WaitForPort polls both the
 * process and the port, and Stop signals the whole group. MakeTlsFiles builds its certificates by
 * a series of RunCommand calls.
 */
#include "tests/ftp_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// How long a server may take to end after SIGTERM before SIGKILL follows.
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The pointers borrow from the strings, so the vector must stay alive and unchanged until the
// program has started. The closing null marks the end of the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Empty pieces between separators are kept: "/bin::/sbin" gives "/bin", "" and "/sbin".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
  return out;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Completes a real TCP connection, so the server sees a client that connects and leaves without
// sending anything.
bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Input is written by a second thread while this one reads the output. With a single thread, a
// command that fills its output pipe before reading all its input would block, and so would the
// test.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extra_env) {
  CommandResult result;
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // stay open. If the child held its own write end of the input, it would never see the input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  auto args = argv;
  auto env = Environment(extra_env);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawnp returns the error number itself, hence rc instead of errno in the message.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  std::thread writer([&] {
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      // A command may stop reading early. With SIGPIPE ignored the write then fails instead of
      // killing the test, and the rest of the input is dropped.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  char buf[8192];
  // Reading ends when every copy of the write end is closed, so a background child that keeps the
  // output open also keeps this loop waiting.
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  // The error is ignored here because a missing folder makes the open below fail, which throws.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("write " + path);
}

// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes again. The last piece may overshoot and is cut to size.
std::string SampleBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    if (rng() % 2) {
      out += "INSERT INTO sales VALUES (" + std::to_string(rng() % 100000) + ", 'morvik');\n";
    } else {
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(rng() & 0xff));
    }
  }
  out.resize(size);
  return out;
}

std::string ServerProcess::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  log_path_ = log_path;
  // Everything the child needs is prepared here: between fork and exec only system calls run.
  std::string program;
  if (argv[0].find('/') != std::string::npos) {
    program = argv[0];
  } else {
    const char* path = getenv("PATH");
    for (const auto& dir : Split(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin", ':')) {
      // An empty PATH entry means the current folder, so "" turns into "./" plus the name.
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  if (program.empty()) return "cannot start " + argv[0] + ": not found on PATH";
  auto args = argv;
  auto argp = Pointers(args);
  // Append mode lets the server's output and a log it writes to the same file itself mix without
  // overwriting each other. A second start with this path adds to the old log.
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) return "open " + log_path + ": " + std::strerror(errno);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own process group, so that Stop also reaches the children a server forks; and it dies
    // with the test, so that a crashed test leaves no server holding a port.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test ended before prctl took effect, no death signal will arrive; the changed parent
    // id reveals that case.
    if (::getppid() != parent) _exit(127);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(program.c_str(), argp.data(), environ);
    // Reached only when execve fails. Start has already reported success by then, so the failure
    // shows as Running() being false. _exit skips the exit handlers and stream buffers copied from
    // the test.
    _exit(127);
  }
  // Saved first, because the close calls may change errno.
  const int fork_errno = errno;
  ::close(log);
  ::close(null);
  if (pid_ < 0) {
    pid_ = -1;
    return "fork: " + std::string(std::strerror(fork_errno));
  }
  return "";
}

bool PortInUse(int port) { return CanConnect(port); }

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ::kill(-pid_, SIGKILL);  // children left behind by a dead parent
    // The id has been reaped and may be reused by the system, so forgetting it keeps a later Stop
    // from signalling a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

bool ServerProcess::WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the port, so a server that dies at startup is reported at once instead of
    // after the whole timeout.
    if (!Running()) return false;
    if (CanConnect(port)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  int status = 0;
  // Zero means the server is still running; any other result ends the wait.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(-pid_, SIGKILL);  // stragglers of the group
  pid_ = -1;
}

// The path outlives Stop, so the log can still be read afterwards.
std::string ServerProcess::Log() const { return log_path_.empty() ? "" : ReadFile(log_path_); }

std::string MakeTlsFiles(const std::string& dir, TlsFiles* files) {
  files->ca_cert = dir + "/ca.pem";
  files->server_cert = dir + "/server.pem";
  files->server_key = dir + "/server.key";
  const std::string ca_key = dir + "/ca.key", csr = dir + "/server.csr", ext = dir + "/server.ext";
  WriteFile(ext,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  // The order matters: the last step signs the request from the second with the CA from the first.
  // Option -nodes leaves the keys unencrypted, so nothing asks for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", files->ca_cert,
       "-days", "2", "-subj", "/CN=Morvik Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", files->server_key, "-out", csr, "-subj",
       "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", files->ca_cert, "-CAkey", ca_key, "-CAcreateserial",
       "-out", files->server_cert, "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    auto r = RunCommand(step);
    if (r.exit_code != 0) return "openssl " + step[1] + " failed: " + r.output;
  }
  return "";
}

}  // namespace testsupport
