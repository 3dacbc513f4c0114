/*
 * Runs a throwaway PostgreSQL cluster and talks to it through libpq. Start makes the private
 * folder and password; Launch then hands the folder to the server account, runs initdb to
 * completion and starts the server, trying again when its port was taken. The calling process
 * needs root privileges, because its children switch to another user. Exec and Query open a
 * connection of their own for each call, so session settings do not carry over.
 */
#include "tests/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/child_server.h"
#include "tests/free_port.h"
#include "tests/ftp_support.h"
#include "tests/temp_dir.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server refuses to run as root: the cluster belongs to this system user.
constexpr const char* kServerAccount = "postgres";
// Applies to each launch, not to all attempts together; a launch that times out is not retried.
constexpr auto kStartTimeout = 60s;
constexpr auto kStopTimeout = 30s;
constexpr int kPortAttempts = 5;

// Starts a program as `account` with its output in a log file; it is killed when this process ends.
pid_t SpawnAs(const passwd& account, const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  // Groups go first and the user last, since after setuid the process may no longer change its
  // groups.
  if (setgroups(0, nullptr) != 0 || setgid(account.pw_gid) != 0 || setuid(account.pw_uid) != 0) _exit(126);
  // Set after the change of user, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Covers a parent that died before prctl took effect: no signal would come then, but the parent
  // pid has changed, so the child quits.
  if (getppid() != parent) _exit(127);
  execv(argv[0], argv.data());
  _exit(127);
}

utils::Status WaitExit(pid_t pid, const std::string& what, const std::string& log) {
  int status = 0;
  // The pid check comes first because waitpid(-1) would wait for any child, not just this one. A
  // program killed by a signal fails WIFEXITED and counts as failed too.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return utils::Status::Error("postgres fixture: " + what + " failed:\n" + ReadFile(log));
  }
  return utils::Status::Ok();
}

std::string RandomPassword() {
  std::random_device rd;
  const char* alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out = "Pg-";
  // 57 is the alphabet's length: 25 lower-case letters, 24 upper-case and 8 digits. With the
  // prefix, a password has 19 characters.
  for (int i = 0; i < 16; ++i) out += alphabet[rd() % 57];
  return out;
}

std::string DefaultBase() { return fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string(); }

}  // namespace

utils::Result<std::unique_ptr<PostgresServer>> PostgresServer::Start(const std::string& base_dir) {
  std::unique_ptr<PostgresServer> s(new PostgresServer());
  auto dir = MakeTempDir("morvik-postgres-", base_dir.empty() ? DefaultBase() : base_dir);
  if (!dir.ok()) return dir.status().WithMessage("postgres fixture: " + dir.message());
  // Stored before Launch, so that the destructor removes the folder when the launch fails; the
  // errors therefore carry the log's text, not its path.
  s->dir_ = *dir;
  s->password_ = RandomPassword();
  utils::Status st = s->Launch();
  if (!st.ok()) return st;
  return s;
}

utils::Status PostgresServer::Launch() {
  const passwd* found = getpwnam(kServerAccount);
  if (found == nullptr) return utils::Status::Error("postgres fixture: there is no system user " + std::string(kServerAccount));
  // getpwnam returns static storage that a later call may overwrite. The copy is shallow, so only
  // its numeric ids are used from here on.
  const passwd account = *found;
  if (chown(dir_.c_str(), account.pw_uid, account.pw_gid) != 0) {
    return utils::Status::Error("postgres fixture: cannot give " + dir_ + " to " + kServerAccount);
  }
  const std::string pwfile = dir_ + "/pwfile";
  {
    // The block closes the stream, so the password is written out before initdb reads it.
    std::ofstream out(pwfile);
    out << password_ << "\n";
  }
  if (chown(pwfile.c_str(), account.pw_uid, account.pw_gid) != 0 || chmod(pwfile.c_str(), 0600) != 0) {
    return utils::Status::Error("postgres fixture: cannot give " + pwfile + " to " + kServerAccount);
  }
  const std::string data = dir_ + "/data";
  const std::string init_log = dir_ + "/initdb.log";
  const std::string bin = kBinDir;
  const pid_t initdb = SpawnAs(account,
                               {bin + "/initdb", "-D", data, "-U", user_, "--pwfile=" + pwfile, "--auth=scram-sha-256",
                                "--encoding=UTF8", "--locale=C", "--no-sync"},
                               init_log);
  MORVIK_RETURN_IF_ERROR(WaitExit(initdb, "initdb", init_log));
  fs::remove(pwfile);

  const std::string log = dir_ + "/server.log";
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // Another process may take the port before the server binds it: the start is then retried.
    port_ = FreePort();
    // The cluster is disposable, so crash durability is given up for speed. The Unix socket goes
    // into the private folder as well.
    pid_ = SpawnAs(account,
                   {bin + "/postgres", "-D", data, "-h", host_, "-p", std::to_string(port_), "-k", dir_, "-c",
                    "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                    "max_connections=100"},
                   log);
    // PQping needs no valid login, so the probe carries no user or password.
    const std::string probe = "host=" + host_ + " port=" + std::to_string(port_) + " dbname=postgres connect_timeout=2";
    const ServerStart started =
        WaitForServer(&pid_, [&] { return PQping(probe.c_str()) == PQPING_OK; }, kStartTimeout);
    if (started == ServerStart::kReady) return utils::Status::Ok();
    const std::string text = ReadFile(log);
    if (started == ServerStart::kTimedOut) {
      Stop();
      return utils::Status::Error("postgres fixture: the server did not accept connections in time:\n" + text);
    }
    if (text.find("Address already in use") == std::string::npos) {
      return utils::Status::Error("postgres fixture: the server exited at start:\n" + text);
    }
  }
  return utils::Status::Error("postgres fixture: no free port found for the server");
}

// Fast shutdown: open sessions are ended rather than waited for.
void PostgresServer::Stop() { StopServer(&pid_, SIGINT, kStopTimeout); }

PostgresServer::~PostgresServer() {
  Stop();
  std::error_code ec;
  // dir_ is empty when MakeTempDir failed. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

utils::Result<PostgresServer*> PostgresServer::Shared() {
  // Initialised once, even with concurrent callers. A failed start is kept too: later calls return
  // the same error without trying again.
  static utils::Result<std::unique_ptr<PostgresServer>> server = Start();
  if (!server.ok()) return server.status();
  return server->get();
}

namespace {

// A superuser session in `database`; the error carries libpq's reason.
utils::Result<PGconn*> Connect(const PostgresServer& s, const std::string& database) {
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const std::string port = std::to_string(s.port());
  const char* values[] = {s.host().c_str(), port.c_str(), s.user().c_str(), s.password().c_str(), database.c_str(),
                          "10", nullptr};
  // The 0 turns off dbname expansion, so a database name containing = is taken literally and not
  // parsed as a connection string.
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) {
    utils::Status st = utils::Status::Error("postgres fixture: cannot connect to " + database + ": " + PQerrorMessage(c));
    PQfinish(c);
    return st;
  }
  return c;
}

}  // namespace

utils::Status PostgresServer::Exec(const std::string& sql, const std::string& database) const {
  auto c = Connect(*this, database);
  if (!c.ok()) return c.status();
  // Several statements in one PQexec string run as a single transaction unless the text has its
  // own BEGIN or COMMIT, so an error in the third of three undoes the first two. Only the last
  // result comes back.
  PGresult* r = PQexec(*c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  utils::Status out = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY
                          ? utils::Status::Ok()
                          : utils::Status::Error("postgres fixture: " + std::string(PQerrorMessage(*c)));
  PQclear(r);
  PQfinish(*c);
  return out;
}

utils::Result<std::vector<std::vector<std::string>>> PostgresServer::Query(const std::string& sql,
                                                                           const std::string& database) const {
  auto c = Connect(*this, database);
  if (!c.ok()) return c.status();
  PGresult* r = PQexec(*c, sql.c_str());
  // Stricter than Exec: a successful command without a row set, such as CREATE TABLE, is an error
  // here, while a SELECT matching nothing gives an empty vector.
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    utils::Status st = utils::Status::Error("postgres fixture: " + std::string(PQerrorMessage(*c)));
    PQclear(r);
    PQfinish(*c);
    return st;
  }
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    // PQgetvalue gives an empty string for NULL, so PQgetisnull has to tell the two apart.
    for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
    rows.push_back(std::move(row));
  }
  PQclear(r);
  PQfinish(*c);
  return rows;
}

utils::Status MakeRecordingPgClients(const std::string& root, const std::string& log) {
  const std::string bin = root + "/15/bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return utils::Status::Error("postgres fixture: cannot create " + bin + ": " + ec.message());
  for (const std::string tool : {"pg_dump", "pg_dumpall", "pg_restore"}) {
    // ${PGPASSWORD-unset} prints "unset" only when the variable is missing; a set but empty one
    // prints nothing. $* joins the arguments for the log line, "$@" passes them on unchanged, and
    // exec gives the caller the tool's own exit status. With no password set, pg_dump -U app logs
    // "pg_dump PGPASSWORD=unset -U app".
    WriteFile(bin + "/" + tool, "#!/bin/sh\nprintf '%s PGPASSWORD=%s %s\\n' " + tool +
                                    " \"${PGPASSWORD-unset}\" \"$*\" >> '" + log + "'\nexec " +
                                    PostgresServer::kBinDir + "/" + tool + " \"$@\"\n");
    fs::permissions(bin + "/" + tool, fs::perms::owner_all, ec);
    if (ec) return utils::Status::Error("postgres fixture: cannot make " + bin + "/" + tool + " runnable");
  }
  return utils::Status::Ok();
}

}  // namespace testsupport
