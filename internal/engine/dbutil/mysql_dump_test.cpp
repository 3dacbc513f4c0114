/*
 * Checks how a MySQL dump is launched and how its result is judged, with no server involved. The
 * first test calls the helpers for arguments, error wording and error kind directly; the fixture's
 * tests put a shell script where DumpMysql looks for its tool and run the whole path. The script
 * notes what it was given, and the tests compare those notes with the returned status, the printed
 * line and the files left behind. Notes and backup files survive from one run to the next within a
 * test, so they are removed before a check that relies on their absence.
 */
#include "internal/engine/dbutil/mysql_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/app/app.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/dbutil.h"
#include "tests/backup_store.h"
#include "tests/temp_dir.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ConnectTimeout stays at its default, which must not be positive here: otherwise DumpMysql would
// first open a real session to port 3307 and fail before the script runs. The space in the
// password shows that it arrives as one unsplit value.
models::DHost Instance() {
  models::DHost h;
  h.Name = "my1";
  h.Host = "127.0.0.1";
  h.Port = 3307;
  h.User = "backup";
  h.Password = "s3cret pass";
  h.Databasetype = models::DbTypeMysql;
  return h;
}

// A file that cannot be opened gives an empty string, so a missing note shows up as a failed
// comparison.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MysqlDump, ArgumentOrderAndKnownFailureTexts) {
  EXPECT_EQ(MysqlDumpArgs(Instance(), "shop", "/b/shop.sql"),
            (std::vector<std::string>{"-u", "backup", "-h127.0.0.1", "-P3307", "--databases", "shop", "-r", "/b/shop.sql"}));
  // The system's dump tool knows no connect time-out option; the engine bounds connecting itself.
  models::DHost bounded = Instance();
  bounded.ConnectTimeout = 9;
  EXPECT_EQ(MysqlDumpArgs(bounded, "shop", "/b/shop.sql"), MysqlDumpArgs(Instance(), "shop", "/b/shop.sql"));

  using utils::ErrorKind;
  struct Case {
    const char* output;
    const char* line;
    ErrorKind kind;  // a refused login cannot pass on a retry, a server not reached may
  };
  // Wording and kind are judged independently: 1049 has no fixed line but still maps to kNotFound.
  // In "Got error: x1045" the number parse stops at the 'x' straight after the marker, so the 1045
  // behind it does not count.
  const std::vector<Case> cases = {
      {"mysqldump: Got error: 1045: Access denied for user 'x'@'h' (using password: YES) when trying to connect",
       "备份<shop>失败！账号密码错误！", ErrorKind::kAuth},
      {"mariadb-dump: Got error: 1045: \"Access denied for user 'x'@'127.0.0.1' (using password: YES)\" when trying",
       "备份<shop>失败！账号密码错误！", ErrorKind::kAuth},
      {"mysqldump: Got error: 2003: Can't connect to MySQL server on '10.0.0.1:3306' (10061) when trying to connect",
       "备份<shop>失败！IP,端口连接失败！", ErrorKind::kIo},
      {"mariadb-dump: Got error: 2002: \"Can't connect to server on '127.0.0.1' (115)\" when trying to connect",
       "备份<shop>失败！IP,端口连接失败！", ErrorKind::kIo},
      {"mariadb-dump: Got error: 2003: \"Can't connect to server on '10.9.9.9' (110)\" when trying to connect",
       "备份<shop>失败！IP,端口连接失败！", ErrorKind::kIo},
      {"mariadb-dump: Got error: 1049: \"Unknown database 'shop'\" when selecting the database", "", ErrorKind::kNotFound},
      {"mariadb-dump: Got error: 1205: \"Lock wait timeout exceeded\" when using LOCK TABLES", "", ErrorKind::kUnknown},
      {"mariadb-dump: Got error: x1045: nonsense", "", ErrorKind::kUnknown},
      {"", "", ErrorKind::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KnownDumpFailure("shop", c.output), c.line) << c.output;
    EXPECT_EQ(DumpFailureKind(c.output), c.kind) << c.output;
  }
}

// A stand-in dump tool in a private work directory, at the place the engine looks for it.
class FakeDumpTool : public ::testing::Test {
 protected:
  // InitEnvIn has to come before GetPaths() is read, since the tool's folder lies inside the new
  // work directory.
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("morvik-dump-");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    app::InitEnvIn(dir_.string(), app::kVersionText);
    fs::create_directories(app::GetPaths().DumpDir);
    tool_ = fs::path(app::GetPaths().DumpDir) / kDumpToolName;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The tool records its arguments and MYSQL_PWD beside itself, then runs `body`.
  void WriteTool(const std::string& body) {
    // $8 is the output file: -u, the user, -h, -P, --databases, the database and -r take the first
    // seven places, so a change in MysqlDumpArgs must be followed here. "${MYSQL_PWD-unset}" tells
    // a missing variable from an empty one. The unnamed stream closes at the end of this
    // statement, so the script is complete on disk before it is started.
    std::ofstream(tool_) << "#!/bin/sh\n"
                            "d=$(dirname \"$0\")\n"
                            "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                            "printf '%s' \"${MYSQL_PWD-unset}\" > \"$d/pwd\"\n"
                            "out=$8\n"
                         << body << "\n";
    fs::permissions(tool_, fs::perms::owner_all);
  }
  std::string File() const { return (dir_ / "shop.sql").string(); }
  // Files of the folder under a temporary name.
  std::vector<std::string> Leftovers() const {
    // Looks only at the top of the work directory, where the partial file lies beside shop.sql;
    // full paths are returned so that a failed comparison shows which file stayed.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().find(".part-") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }

  fs::path dir_;
  fs::path tool_;
};

TEST_F(FakeDumpTool, PasswordOnlyInTheEnvironmentAndTheOutcomeOfEachExit) {
  // A value that differs from the instance's password, so the check of the noted one fails if the
  // inherited variable gets through.
  setenv("MYSQL_PWD", "the-engines-own", 1);
  struct Case {
    const char* what;
    const char* body;
    const char* error;    // empty for success
    const char* printed;  // standard output of the run
  };
  // The known errors arrive once on stderr and once on stdout, as either stream must be
  // recognised. "Error 2013" lacks the "Got error: " marker, so that message is built from the
  // exit status and the output, and nothing is printed. The ": >" case leaves a file of 0 bytes,
  // which fails despite exit status 0.
  const std::vector<Case> cases = {
      {"success", "echo '-- dump' > \"$out\"", "", "<shop>备份成功！\n"},
      {"access denied",
       "echo > \"$out\"; echo \"mariadb-dump: Got error: 1045: \\\"Access denied for user 'backup'@'h'\\\"\" >&2; exit 2",
       "备份<shop>失败！账号密码错误！", "备份<shop>失败！账号密码错误！\n"},
      {"unreachable", "echo \"mariadb-dump: Got error: 2002: \\\"Can't connect to server on '127.0.0.1' (115)\\\"\"; exit 2",
       "备份<shop>失败！IP,端口连接失败！", "备份<shop>失败！IP,端口连接失败！\n"},
      {"other failure", "echo partial > \"$out\"; echo 'mariadb-dump: Error 2013: Lost connection' >&2; exit 3",
       "备份<shop>失败！dump tool exited with status 3: mariadb-dump: Error 2013: Lost connection", ""},
      {"success without a dump", ": > \"$out\"", "备份<shop>失败！the dump tool succeeded but wrote nothing to <partial>",
       ""},
      {"killed", "echo partial > \"$out\"; kill -9 $$", "备份<shop>失败！dump tool was killed by signal 9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The success case leaves shop.sql behind, which would make the next failure look like a
    // finished backup.
    fs::remove(File());
    WriteTool(c.body);
    testing::internal::CaptureStdout();
    const utils::Status st = DumpMysql(utils::Context::Background(), Instance(), "shop", File(), false);
    EXPECT_EQ(testsupport::WithoutLogLines(testing::internal::GetCapturedStdout()), c.printed);
    // The tool writes beside the backup under a temporary name, never under the backup's own.
    const std::string args = Slurp(dir_ / "dump/mysql/args");
    const std::string fixed = "-u\nbackup\n-h127.0.0.1\n-P3307\n--databases\nshop\n-r\n";
    // Must be an ASSERT: the substr below throws when the noted arguments are shorter than the
    // fixed part.
    ASSERT_EQ(args.substr(0, fixed.size()), fixed);
    const std::string partial(utils::TrimSpace(args.substr(fixed.size())));
    EXPECT_EQ(partial.rfind(File() + ".part-", 0), 0u) << partial;
    std::string error = st.message();
    // The temporary name is known only from the noted arguments, so it is swapped for a fixed word
    // before comparing; messages without it stay as they are.
    if (const size_t at = error.find(partial); at != std::string::npos) error.replace(at, partial.size(), "<partial>");
    EXPECT_EQ(error, c.error);
    // A failed dump leaves nothing that could pass for a backup, and nothing half-written.
    EXPECT_EQ(fs::exists(File()), st.ok());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(Slurp(dir_ / "dump/mysql/pwd"), "s3cret pass");
  }
  // The environment belongs to the whole process, so later tests would inherit the variable.
  unsetenv("MYSQL_PWD");
}

TEST_F(FakeDumpTool, JobEndStopsTheToolAndRefusedNamesNeverReachIt) {
  // With exec the sleep takes over the shell's own process, so no child is left running once that
  // process is stopped.
  WriteTool("echo partial > \"$out\"; exec sleep 60");
  const utils::Context job = utils::Context::WithTimeout(utils::Context::Background(), 300ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DumpMysql(job, Instance(), "shop", File(), false).message(), kJobEndedText);
  // Far above the 300 ms deadline to allow for a slow machine, yet well below the 60 s the script
  // would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // Clears the note of the stopped run, so that its absence further down proves the tool was not
  // started for the refused name.
  fs::remove(dir_ / "dump/mysql/args");
  const utils::Status option_like = DumpMysql(utils::Context::Background(), Instance(), "--all-databases", File(), false);
  EXPECT_EQ(option_like.message(),
            "备份<--all-databases>失败！the name starts with '-' and the dump tool would read it as an option");
  EXPECT_FALSE(fs::exists(dir_ / "dump/mysql/args"));

  // With no tool to start there is no output either, so the message ends with the start error and
  // carries no ": " suffix.
  fs::remove(tool_);
  const utils::Status missing = DumpMysql(utils::Context::Background(), Instance(), "shop", File(), false);
  EXPECT_EQ(missing.message(), "备份<shop>失败！dump tool " + tool_.string() + " cannot be started: No such file or directory");
}

}  // namespace
}  // namespace dbutil
