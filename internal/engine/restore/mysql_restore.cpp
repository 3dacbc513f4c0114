#include "internal/engine/restore/mysql_restore.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/restore/dump_filter.h"
#include "internal/engine/restore/pipe.h"
#include "internal/connections/sqldriver/mysql.h"

extern char** environ;

namespace restore {

std::string QuoteMysqlName(const std::string& name) {
  std::string q = "`";
  for (char c : name) q += c == '`' ? std::string("``") : std::string(1, c);
  return q + "`";
}

utils::Result<MysqlTargetState> ReadMysqlTarget(sqldriver::MysqlConn& conn, const std::string& database) {
  MysqlTargetState state;
  auto schemas = conn.Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA");
  if (!schemas.ok()) return schemas.status();
  for (const auto& row : *schemas) state.exists = state.exists || (!row.empty() && row[0] == database);
  if (!state.exists) return state;
  auto tables = conn.Query("SHOW FULL TABLES FROM " + QuoteMysqlName(database));
  if (!tables.ok()) return tables.status();
  state.tables = tables->size();
  return state;
}

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr int kPollMillis = 200;
constexpr size_t kKeptMessages = 4096;
// Both dump tools open their output with a comment naming themselves (newer MariaDB tools put
// their sandbox line first); anything else (an archive opened with a wrong password yields noise)
// never reaches the server.
constexpr std::string_view kDumpHeads[] = {"-- MariaDB dump", "-- MySQL dump"};
constexpr size_t kHeadBytes = 512;

bool IsDumpHead(const std::string& head) {
  for (std::string_view h : kDumpHeads) {
    if (std::string_view(head).starts_with(h) || head.find("\n" + std::string(h)) != std::string::npos) return true;
  }
  return false;
}

// A child's messages, read on a thread of their own so that neither side waits for the other.
class Messages {
 public:
  explicit Messages(int fd) : thread_([this, fd] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text_.append(buf, static_cast<size_t>(n));
        if (text_.size() > 2 * kKeptMessages) text_.erase(0, text_.size() - kKeptMessages);
      }
    }) {}
  ~Messages() {
    if (thread_.joinable()) thread_.join();
  }
  std::string Take() {
    if (thread_.joinable()) thread_.join();
    return std::string(utils::TrimSpace(text_));
  }

 private:
  std::string text_;
  std::thread thread_;
};

std::vector<std::string> ClientEnvironment(const std::string& password) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "MYSQL_PWD=", 10) != 0) env.emplace_back(*e);
  }
  if (!password.empty()) env.push_back("MYSQL_PWD=" + password);
  return env;
}

// Writes everything to the client's input, waiting while its pipe is full; a cancel ends the
// wait (a client stuck on a slow server would otherwise hold the restore).
utils::Status WriteAll(const utils::Context& ctx, int fd, const char* data, size_t size) {
  while (size > 0) {
    if (ctx.Done()) return utils::Status::Cancelled("还原已按要求停止");
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) return utils::Status::Io(std::string("writing to the client tool: ") + std::strerror(errno));
    if (ready <= 0) continue;
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return utils::Status::Error("the client tool stopped reading the dump");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return utils::Status::Ok();
}

std::string Described(const char* who, int status, const std::string& said) {
  std::string text = std::string(who) + " " + proc::DescribeExit(status);
  if (!said.empty()) text += ": " + said;
  return text;
}

}  // namespace

utils::Status RestoreMysqlDump(const utils::Context& ctx, const DumpFile& dump, const MysqlTarget& target,
                               const StreamProgress& progress) {
  if (target.database.empty() || target.database.front() == '-') {
    return utils::Status::Invalid(utils::Sprintf("\"%s\" is no database name to restore into", target.database));
  }
  int64_t total = -1;
  if (!dump.archive) {
    struct stat st {};
    if (::stat(dump.path.c_str(), &st) != 0)
      return utils::Status::NotFound(utils::Sprintf("%s cannot be read: %s", dump.path, std::strerror(errno)));
    total = st.st_size;
  }

  // The dump's source: the file itself, or 7-Zip writing the archive's entry to a pipe.
  Fd source, seven_in_read, seven_in_write, seven_out_write, seven_err_read, seven_err_write;
  pid_t seven = -1;
  std::unique_ptr<Messages> seven_said;
  if (!dump.archive) {
    source.fd = ::open(dump.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) return utils::Status::Io(utils::Sprintf("%s cannot be opened: %s", dump.path, std::strerror(errno)));
  } else {
    if (!Pipe(&seven_in_read, &seven_in_write) || !Pipe(&source, &seven_out_write) ||
        !Pipe(&seven_err_read, &seven_err_write)) {
      return utils::Status::Io(std::string("pipes for 7-Zip: ") + std::strerror(errno));
    }
    auto pid = proc::Spawn({.argv = {"7zz", "e", "-so", "-bsp0", "-bso0", "-sccUTF-8", "--", dump.path},
                            .env = std::vector<std::string>{"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"},
                            .stdin_fd = seven_in_read.fd,
                            .stdout_fd = seven_out_write.fd,
                            .stderr_fd = seven_err_write.fd});
    seven_in_read.Reset();
    seven_out_write.Reset();
    seven_err_write.Reset();
    if (!pid.ok()) return utils::Status::Io("7-Zip cannot be started: " + pid.message());
    seven = *pid;
    seven_said = std::make_unique<Messages>(seven_err_read.fd);
    // 7-Zip asks for the password on its input when the archive has one; a line of its own.
    std::string line = dump.password + "\n";
    (void)WriteAll(ctx, seven_in_write.fd, line.data(), line.size());
    explicit_bzero(line.data(), line.size());
    seven_in_write.Reset();
  }

  Fd client_in_read, client_in_write, client_out_read, client_out_write;
  if (!Pipe(&client_in_read, &client_in_write) || !Pipe(&client_out_read, &client_out_write)) {
    if (seven > 0) proc::Signal(seven, SIGKILL), (void)proc::Wait(seven);
    return utils::Status::Io(std::string("pipes for the client tool: ") + std::strerror(errno));
  }
  const models::DHost& h = target.host;
  auto client = proc::Spawn({.argv = {target.client_tool, "--batch", "-u", h.User, "-h" + h.Host,
                                      "-P" + std::to_string(h.Port), "--database=" + target.database},
                             .env = ClientEnvironment(h.Password),
                             .stdin_fd = client_in_read.fd,
                             .stdout_fd = client_out_write.fd,
                             .stderr_fd = client_out_write.fd});
  client_in_read.Reset();
  client_out_write.Reset();
  if (!client.ok()) {
    if (seven > 0) proc::Signal(seven, SIGKILL), (void)proc::Wait(seven);
    return utils::Status::Io(utils::Sprintf("the client tool %s cannot be started: %s", target.client_tool,
                                            client.message()));
  }
  Messages client_said(client_out_read.fd);

  // The pump: read, drop the source's lines, write; the first line must be a dump's.
  SourceLinesFilter filter;
  std::vector<char> buf(kChunk);
  std::string passed;
  std::string head;
  bool head_checked = false;
  int64_t done = 0;
  utils::Status pumped;
  for (;;) {
    if (ctx.Done()) {
      pumped = utils::Status::Cancelled("还原已按要求停止");
      break;
    }
    pollfd p{source.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) {
      pumped = utils::Status::Io(std::string("reading the dump: ") + std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(source.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      pumped = utils::Status::Io(std::string("reading the dump: ") + std::strerror(errno));
      break;
    }
    if (n == 0) break;
    done += n;
    passed.clear();
    if (!head_checked) {
      head.append(buf.data(), static_cast<size_t>(n));
      if (head.size() < kHeadBytes) continue;
      head_checked = true;
      if (!IsDumpHead(head.substr(0, kHeadBytes))) {
        pumped = utils::Status::Invalid(
            dump.archive ? utils::Sprintf("%s does not hold a MySQL dump, or its password is wrong", dump.path)
                         : utils::Sprintf("%s is not a MySQL dump", dump.path));
        break;
      }
      filter.Feed(head.data(), head.size(), &passed);
    } else {
      filter.Feed(buf.data(), static_cast<size_t>(n), &passed);
    }
    if (!passed.empty()) {
      pumped = WriteAll(ctx, client_in_write.fd, passed.data(), passed.size());
      if (!pumped.ok()) break;
    }
    if (progress) progress(done, total);
  }
  if (pumped.ok() && !head_checked) {
    // A dump shorter than its head, or nothing at all (7-Zip refused the archive).
    if (IsDumpHead(head)) {
      filter.Feed(head.data(), head.size(), &passed);
      pumped = WriteAll(ctx, client_in_write.fd, passed.data(), passed.size());
    } else if (!head.empty() || seven < 0) {
      pumped = utils::Status::Invalid(
          dump.archive ? utils::Sprintf("%s does not hold a MySQL dump, or its password is wrong", dump.path)
                       : utils::Sprintf("%s is not a MySQL dump", dump.path));
    }
    // Nothing at all from 7-Zip: its exit status says why, or the archive's entry is empty.
  }
  if (pumped.ok()) {
    passed.clear();
    filter.Finish(&passed);
    if (!passed.empty()) pumped = WriteAll(ctx, client_in_write.fd, passed.data(), passed.size());
  }
  if (!pumped.ok()) {
    // Nothing more may reach the server: the client is ended before its input is closed.
    proc::Signal(*client, SIGKILL);
    if (seven > 0) proc::Signal(seven, SIGKILL);
  }
  source.Reset();
  client_in_write.Reset();
  // The server may work on the last statements long after the dump has passed: a cancel still
  // ends the client (and 7-Zip) then.
  const auto cancelled = [&] { return ctx.Done(); };
  utils::Result<int> client_status = 0;
  if (auto waited = proc::WaitOrKill(*client, cancelled); !waited.ok()) {
    client_status = waited.status();
  } else {
    client_status = waited->status;
    if (waited->stopped && pumped.ok()) pumped = utils::Status::Cancelled("还原已按要求停止");
  }
  const std::string client_text = client_said.Take();
  utils::Result<int> seven_status = 0;
  std::string seven_text;
  if (seven > 0) {
    auto waited = proc::WaitOrKill(seven, cancelled);
    seven_status = waited.ok() ? utils::Result<int>(waited->status) : utils::Result<int>(waited.status());
    seven_text = seven_said->Take();
  }
  if (!pumped.ok()) return pumped;
  if (seven > 0 && (!seven_status.ok() || !WIFEXITED(*seven_status) || WEXITSTATUS(*seven_status) != 0)) {
    const std::string why = seven_status.ok() ? Described("7-Zip", *seven_status, seven_text) : seven_status.message();
    // 7-Zip's own words tell a wrong password apart; nothing of the dump got through.
    return utils::Status::Invalid(utils::Sprintf("%s cannot be unpacked: %s", dump.path, why));
  }
  if (head.empty()) return utils::Status::Invalid(utils::Sprintf("%s holds no MySQL dump", dump.path));
  if (!client_status.ok()) return client_status.status();
  if (!WIFEXITED(*client_status) || WEXITSTATUS(*client_status) != 0) {
    return utils::Status::Error(
        utils::Sprintf("restoring into %s failed: %s", target.database, Described("the client tool", *client_status, client_text)));
  }
  return utils::Status::Ok();
}

}  // namespace restore
