// The README's kelvarctl walk-through, command for command, with the real programs: kelvarctl
// and the engine in one program folder, a real MariaDB to back up and a real vsftpd to copy to.
// Secrets go in on standard input only; they must show in no command line, no output and no log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/engine_process.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
  int status = -1;
  std::string out, err;
  std::string cmdline, environ;  // of the process, read while it waited for its standard input
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs the program folder's kelvarctl from another directory, as a user would, feeding `input`
// on its standard input only after its command line and environment were looked at.
Ran Kelvarctl(const testsupport::EngineProcess& e, const std::vector<std::string>& args, const std::string& input = "") {
  const std::string exe = e.Path("kelvarctl");
  const std::string out = e.Path("ctl.out"), err = e.Path("ctl.err");
  int in[2];
  if (::pipe(in) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int x = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(x, 2);
    if (::chdir("/tmp") != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  Ran r;
  // /proc shows the new image once exec is done: its first argument is the program's path.
  for (int i = 0; i < 200 && r.cmdline.find(exe) != 0; ++i) {
    std::this_thread::sleep_for(5ms);
    r.cmdline = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
  }
  r.environ = Slurp("/proc/" + std::to_string(pid) + "/environ");
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

TEST(Walkthrough, ReadmeCommandsBackUpToFtp) {
  auto db = testsupport::MariaDbServer::Start();
  ASSERT_TRUE(db.ok()) << db.message();
  ASSERT_TRUE((*db)->Exec("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                          "INSERT INTO shop.items VALUES (1, 'walkthrough-row-1'), (2, 'walkthrough-row-2');")
                  .ok());
  testsupport::FtpServer ftp;
  const std::string ftp_failure = ftp.Start(testsupport::FtpMode::kPlain);
  ASSERT_EQ(ftp_failure, "");
  ftp.MakeFolder("backups");

  const int port = testsupport::FreePort();
  testsupport::EngineProcess e("[default]\ninitial_admin_password=Adm-walk-1\n[server]\nip=127.0.0.1\nport=" +
                               std::to_string(port) + "\nisopenport=true\n");
  fs::copy_file(testsupport::BuiltProgram("kelvarctl"), e.Path("kelvarctl"));
  fs::permissions(e.Path("kelvarctl"), fs::perms::owner_all, fs::perm_options::add);
  const auto dump = testsupport::RunCommand({"sh", "-c", "command -v mariadb-dump || command -v mysqldump"});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  fs::create_directories(e.Path("dump/mysql"));
  fs::create_symlink(dump.output.substr(0, dump.output.find('\n')), e.Path("dump/mysql/morvikbak_mysqldump_8.0"));
  e.Start();
  Ran version;
  for (int i = 0; i < 600 && version.status != 0; ++i) {
    std::this_thread::sleep_for(100ms);
    version = Kelvarctl(e, {"engine", "version"});
  }
  ASSERT_EQ(version.status, 0) << version.err << e.Stderr();

  const std::string db_password = (*db)->password();
  const std::string ftp_password = testsupport::FtpServer::kPassword;
  const std::string storage = e.Path("backups");
  std::vector<Ran> ran;
  auto step = [&](const std::vector<std::string>& args, const std::string& input = "") {
    ran.push_back(Kelvarctl(e, args, input));
    EXPECT_EQ(ran.back().status, 0) << ::testing::PrintToString(args) << "\n" << ran.back().err;
    return ran.back().out;
  };

  // 1. The database server.
  EXPECT_EQ(step({"instance", "add", "--name", "shop-db", "--type", "mysql", "--host", "127.0.0.1", "--port",
                  std::to_string((*db)->port()), "--user", (*db)->user(), "--password-stdin"},
                 db_password + "\n"),
            "instance 1 saved\n");
  EXPECT_NE(step({"instance", "list"}).find("shop-db"), std::string::npos);
  EXPECT_NE(step({"instance", "databases", "1"}).find("shop"), std::string::npos);
  // 2. A daily backup of one database.
  const std::string added =
      step({"task", "add", "--name", "shop-nightly", "--instance", "1", "--databases", "shop", "--daily", "02:30"});
  EXPECT_TRUE(added.starts_with("task 1 saved\nnext runs: ")) << added;
  EXPECT_EQ(ran.back().err, "");  // the engine was told
  // 3. Where the backups go.
  step({"storage", "set", "--path", storage});
  EXPECT_EQ(step({"ftp", "add", "--name", "offsite", "--host", "127.0.0.1", "--port", std::to_string(ftp.port()),
                  "--path", "/backups", "--user", testsupport::FtpServer::kUser, "--password-stdin"},
                 ftp_password + "\n"),
            "ftp 1 saved\n");
  EXPECT_EQ(step({"ftp", "test", "1"}), "测试连接成功！\n");
  step({"link", "add", "1", "ftp", "1"});
  // 4. Run it now and see the run.
  step({"task", "run", "1"});
  nlohmann::json logs;
  for (int i = 0; i < 600; ++i) {
    const Ran r = Kelvarctl(e, {"--json", "log", "list"});
    logs = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(logs.is_discarded()) << r.out << r.err;
    if (!logs["logs"].empty() && logs["logs"][0]["status"] != "running") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(logs["total"], 1) << logs.dump();
  EXPECT_EQ(logs["logs"][0]["status"], "finished") << logs.dump(2) << e.Log();
  EXPECT_EQ(logs["logs"][0]["name"], "shop-nightly");
  const std::string table = step({"log", "list"});
  EXPECT_NE(table.find("shop-nightly"), std::string::npos) << table;
  EXPECT_NE(table.find("finished"), std::string::npos) << table;

  // The dump is in the storage folder and on the FTP server.
  auto dumps_in = [](const std::string& root) {
    std::vector<std::string> found;
    for (const auto& f : fs::recursive_directory_iterator(root))
      if (f.is_regular_file() && Slurp(f.path()).find("walkthrough-row-2") != std::string::npos)
        found.push_back(f.path());
    return found;
  };
  EXPECT_EQ(dumps_in(storage).size(), 1u);
  EXPECT_EQ(dumps_in(ftp.root() + "/backups").size(), 1u) << ftp.Log();

  // The secrets went in on standard input and come out nowhere.
  for (const std::string& secret : {db_password, ftp_password}) {
    for (const Ran& r : ran) {
      EXPECT_EQ(r.cmdline.find(secret), std::string::npos);
      EXPECT_EQ(r.environ.find(secret), std::string::npos);
      EXPECT_EQ(r.out.find(secret), std::string::npos);
      EXPECT_EQ(r.err.find(secret), std::string::npos);
    }
    EXPECT_EQ(Slurp(e.Path("log/cron.log")).find(secret), std::string::npos);
    EXPECT_EQ(Slurp(e.Path("zelqcrontandri.db")).find(secret), std::string::npos);
    for (const char* what : {"instance", "ftp"})
      EXPECT_EQ(Kelvarctl(e, {"--json", what, "show", "1"}).out.find(secret), std::string::npos);
  }
  EXPECT_FALSE(ran.front().cmdline.empty());
}

}  // namespace
