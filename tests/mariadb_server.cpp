/*
 * Runs a throwaway MariaDB server in a temporary folder of its own. Start makes the folder and a
 * password and calls Launch, which installs a data directory, spawns mariadbd on a free loopback
 * port and, once root can connect over the Unix socket, creates a user with all privileges. Exec
 * and Query open a new root connection for each call. The object owns process and folder, and its
 * destructor stops the server before deleting the files, also when Launch failed halfway.
 */
#include "tests/mariadb_server.h"

#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/child_server.h"
#include "tests/ftp_support.h"
#include "tests/temp_dir.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;
constexpr auto kStopTimeout = 30s;
constexpr int kPortAttempts = 5;

// Starts a program with its output in a log file; it is killed when this thread's process ends.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  // Built before fork: in a process with several threads the child may not allocate until it has
  // called exec. The pointers borrow from args.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no signal will come; the changed parent pid
  // reveals that and the child leaves by itself.
  if (getppid() != parent) _exit(127);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  execv(argv[0], argv.data());
  // Reached only when exec failed. _exit skips the exit handlers and the buffered output copied
  // from the parent.
  _exit(127);
}

std::string RandomPassword() {
  std::random_device rd;
  const char* alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out = "Pw-";
  // 57 is the alphabet's length (25 lower-case letters, 24 upper-case, 8 digits) and must change
  // with it. No character needs escaping, as Launch puts the password between quotes in SQL.
  for (int i = 0; i < 16; ++i) out += alphabet[rd() % 57];
  return out;
}

MYSQL* RootConnect(const std::string& socket, unsigned long flags) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return nullptr;
  const unsigned int timeout = 5;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // With no host given, the connection goes through the Unix socket, as root without a password.
  // The caller closes the handle it gets.
  if (!mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), flags)) {
    mysql_close(m);
    return nullptr;
  }
  return m;
}

std::string DefaultBase() {
  // /dev/shm is held in memory, which spares the disk the database's writes.
  if (fs::is_directory("/dev/shm")) return "/dev/shm";
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

}  // namespace

utils::Result<std::unique_ptr<MariaDbServer>> MariaDbServer::Start(const Options& options) {
  std::unique_ptr<MariaDbServer> s(new MariaDbServer());
  auto dir = MakeTempDir("morvik-mariadb-", options.base_dir.empty() ? DefaultBase() : options.base_dir);
  if (!dir.ok()) return dir.status().WithMessage("mariadb fixture: " + dir.message());
  s->dir_ = *dir;
  s->socket_ = s->dir_ + "/mysqld.sock";
  s->password_ = RandomPassword();
  utils::Status st = s->Launch(options);
  if (!st.ok()) return st;
  return s;
}

utils::Status MariaDbServer::Launch(const Options& options) {
  const std::string data = dir_ + "/data";
  // A private temporary folder: a starting server clears leftover temporary tables from its own,
  // which would pull them from under another server's install if the folder were shared.
  const std::string tmp = dir_ + "/tmp";
  if (mkdir(tmp.c_str(), 0700) != 0) return utils::Status::Error("mariadb fixture: cannot create " + tmp);
  const std::string install_log = dir_ + "/install.log";
  const pid_t installer = Spawn({"/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + data,
                                 "--auth-root-authentication-method=normal", "--skip-test-db", "--user=root", "--tmpdir=" + tmp,
                                 "--innodb-log-file-size=8M", "--innodb-buffer-pool-size=" + options.buffer_pool},
                                install_log);
  int status = 0;
  // A death by signal fails the WIFEXITED test, and a program that could not be executed shows up
  // as exit code 127.
  if (installer < 0 || waitpid(installer, &status, 0) != installer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The log's text goes into the message, because the folder holding it is deleted when Start
    // drops the failed server.
    return utils::Status::Error("mariadb fixture: mariadb-install-db failed:\n" + ReadFile(install_log));
  }

  const std::string err_log = dir_ + "/error.log";
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // Another process may take the port before mariadbd binds it: the start is then retried.
    port_ = testsupport::FreePort();
    pid_ = Spawn({"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data, "--socket=" + socket_,
                  "--port=" + std::to_string(port_), "--bind-address=127.0.0.1", "--pid-file=" + dir_ + "/mysqld.pid",
                  "--log-error=" + err_log, "--user=root", "--skip-name-resolve", "--tmpdir=" + tmp, "--innodb-log-file-size=8M",
                  "--innodb-buffer-pool-size=" + options.buffer_pool, "--max-connections=200"},
                 err_log);
    const ServerStart started = WaitForServer(
        &pid_,
        [&] {
          MYSQL* m = RootConnect(socket_, 0);
          if (m) mysql_close(m);
          return m != nullptr;
        },
        kStartTimeout);
    if (started == ServerStart::kReady) {
      // Two statements in one string, which works because Exec connects with
      // CLIENT_MULTI_STATEMENTS.
      return Exec("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY '" + password_ + "'; GRANT ALL ON *.* TO '" + user_ +
                  "'@'%';");
    }
    const std::string log = ReadFile(err_log);
    if (started == ServerStart::kTimedOut) {
      Stop();
      return utils::Status::Error("mariadb fixture: mariadbd did not accept connections in time:\n" + log);
    }
    // Another port only helps against a port clash, so an exit whose log shows none is reported at
    // once.
    if (log.find("Address already in use") == std::string::npos) {
      return utils::Status::Error("mariadb fixture: mariadbd exited at start:\n" + log);
    }
  }
  return utils::Status::Error("mariadb fixture: no free port found for mariadbd");
}

void MariaDbServer::Stop() { StopServer(&pid_, SIGTERM, kStopTimeout); }

MariaDbServer::~MariaDbServer() {
  Stop();
  // With an error code, a failed removal cannot throw out of the destructor.
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

utils::Result<MariaDbServer*> MariaDbServer::Shared() {
  // The first caller starts the server and concurrent ones wait for it. A failed start is kept
  // too, so later calls return the same error without trying again. The static keeps ownership of
  // the pointer handed out and destroys the server at normal program exit.
  static utils::Result<std::unique_ptr<MariaDbServer>> server = Start();
  if (!server.ok()) return server.status();
  return server->get();
}

utils::Status MariaDbServer::Exec(const std::string& sql) const {
  MYSQL* m = RootConnect(socket_, CLIENT_MULTI_STATEMENTS);
  if (!m) return utils::Status::Error("mariadb fixture: cannot connect as root over " + socket_);
  utils::Status st;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    st = utils::Status::Error(std::string("mariadb fixture: ") + mysql_error(m));
  } else {
    // Each statement's result has to be fetched before the next one. mysql_next_result gives 0
    // while there are more, -1 at the end and a positive value on error, so the check after the
    // loop catches a later statement that failed.
    do {
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
    if (mysql_errno(m) != 0) st = utils::Status::Error(std::string("mariadb fixture: ") + mysql_error(m));
  }
  mysql_close(m);
  return st;
}

utils::Result<std::vector<std::vector<std::string>>> MariaDbServer::Query(const std::string& sql) const {
  MYSQL* m = RootConnect(socket_, 0);
  if (!m) return utils::Status::Error("mariadb fixture: cannot connect as root over " + socket_);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    utils::Status st = utils::Status::Error(std::string("mariadb fixture: ") + mysql_error(m));
    mysql_close(m);
    return st;
  }
  std::vector<std::vector<std::string>> rows;
  // A statement without a result set, such as an INSERT, gives null here and an empty list of
  // rows.
  if (MYSQL_RES* r = mysql_store_result(m)) {
    const unsigned int n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      const unsigned long* len = mysql_fetch_lengths(r);
      std::vector<std::string> out;
      // The lengths keep values with embedded zero bytes whole. An SQL NULL becomes the text
      // "NULL", which a caller cannot tell from a string of that content.
      for (unsigned int i = 0; i < n; ++i) out.push_back(row[i] ? std::string(row[i], len[i]) : "NULL");
      rows.push_back(std::move(out));
    }
    mysql_free_result(r);
  }
  mysql_close(m);
  return rows;
}

}  // namespace testsupport
