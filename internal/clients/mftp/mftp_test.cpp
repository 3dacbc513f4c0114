/*
 * Runs uploads, connection tests and the browser against a real vsftpd and judges them by three
 * witnesses: the returned status, the files on the server's disk and the commands in the server's
 * log. The fixture starts a server, installs its CA file through the process-wide settings and
 * builds a destination from the port it got, so the server must be started before its destination
 * is used. One group of tests runs once per TLS mode; the others pick the mode and the server
 * restrictions they need. The failure tests also compare the exact file list, so a leftover
 * partial file or a lost old copy shows up.
 */
#include "internal/clients/mftp/mftp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "tests/ftp_server.h"
#include "tests/silent_port.h"

namespace mftp {
namespace {

namespace fs = std::filesystem;
using testsupport::FtpMode;
using testsupport::FtpOptions;
using testsupport::FtpServer;
using ::testing::HasSubstr;

// Eight folder levels, with no slash at either end because the tests join it to other parts with
// "/".
const std::string kRemote = "MORVIK-BAKTandri/2025/03/05/MYSQL/prod/nightly/sales";
const std::string kName = "sales_full_20250305010203.045.sql";

// Matches do not overlap, since the search resumes behind the last hit: "aa" is found twice in
// "aaaa". The text sought must not be empty, or the search would never move on.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Every file below a server's root, as "relative/path".
std::vector<std::string> FilesOf(const FtpServer& server) {
  // Only regular files are listed, so the empty folders an upload may have created do not count as
  // leftovers.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(server.root())) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), server.root()).string());
  }
  // Directory iteration has no fixed order, while ElementsAre compares position by position.
  std::sort(out.begin(), out.end());
  return out;
}

// The engine's log file for the length of a test, in a folder of its own.
class EngineLog {
 public:
  // The folder change and the "log" folder come before InitLogger because the log is read back
  // from log/cron.log below the temporary folder. The old working directory is saved first, in the
  // initialiser.
  EngineLog() : previous_(fs::current_path()) {
    fs::current_path(dir_.path());
    fs::create_directories("log");
    logger::InitLogger();
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary folder by the time dir_ goes away.
  ~EngineLog() { fs::current_path(previous_); }
  std::string Text() const { return testsupport::ReadFile(dir_ / "log/cron.log"); }

 private:
  testsupport::TempDir dir_{"ftp-log"};
  fs::path previous_;
};

// GoogleTest builds a new fixture object for each test, so the server, the local folder and ftp_
// are not shared between tests.
class FtpTest : public ::testing::Test {
 protected:
  void StartServer(FtpMode mode, bool trust_ca = true, const FtpOptions& options = {}) {
    StartOther(server_, mode, options, trust_ca);
    // Built after the start because the destination copies the port the server was given.
    ftp_ = Destination(server_, mode);
  }
  // A server of its own, for tests that need several set-ups.
  void StartOther(FtpServer& server, FtpMode mode, const FtpOptions& options, bool trust_ca = true) {
    // ASSERT_EQ can only be used in a function returning void, which is why this helper reports
    // through the test and returns nothing.
    const std::string err = server.Start(mode, options);
    ASSERT_EQ(err, "") << "vsftpd must start for this test";
    setting::Setting s;
    if (trust_ca && mode != FtpMode::kPlain) s.TrustedCAFile = server.ca_file();
    // The settings are process-wide and replaced as a whole: when a test starts several servers,
    // the CA file of the last one started is in force. With a plain server or trust_ca false,
    // TrustedCAFile keeps its default.
    app::SetSetting(s);
  }
  static mftp::Server Destination(const FtpServer& server, FtpMode mode) {
    // Every destination of a test is a record of its own, whatever port the server got.
    static int next_id = 0;
    mftp::Server ftp;
    // Ids start at 1 and are never reused in a run. The client remembers per destination that
    // renames are refused, so a server that happens to get an earlier one's port must not inherit
    // that memory. Copies of a destination keep its id and so share the memory.
    ftp.id = ++next_id;
    ftp.host = "127.0.0.1";
    ftp.port = server.port();
    ftp.base_path = "/backup";
    ftp.user = FtpServer::kUser;
    ftp.password = FtpServer::kPassword;
    ftp.tls_mode = mode == FtpMode::kPlain         ? mftp::kPlain
                      : mode == FtpMode::kImplicitTls ? mftp::kImplicitTls
                                                      : mftp::kExplicitTls;
    return ftp;
  }
  // Without this the CA file of one test's server would still be set when the next test begins.
  void TearDown() override { app::SetSetting({}); }

  // Calls with the same name overwrite the same local file, so a test can upload a second version
  // from an unchanged path.
  std::string Local(const std::string& content, const std::string& name = kName) {
    const std::string path = local_ / name;
    testsupport::WriteFile(path, content);
    return path;
  }
  std::vector<std::string> ServerFiles() { return FilesOf(server_); }

  FtpServer server_;
  testsupport::TempDir local_{"ftp-local"};
  mftp::Server ftp_;
};

class FtpModeTest : public FtpTest, public ::testing::WithParamInterface<FtpMode> {};

TEST_P(FtpModeTest, UploadCreatesEveryLevelStoresTheBytesAndReplaces) {
  StartServer(GetParam());
  // 3,145,745 bytes, an odd number, so no even-sized transfer buffer divides it and the last block
  // is a partial one.
  const std::string content = testsupport::SampleBytes(3 * 1024 * 1024 + 17, 11);
  ASSERT_TRUE(UploadFile(Local(content), kRemote, kName, ftp_).ok());
  const std::string stored = server_.root() + "/backup/" + kRemote + "/" + kName;
  // Compared as a bool, so a mismatch prints the short message and not megabytes of content.
  EXPECT_TRUE(testsupport::ReadFile(stored) == content) << "stored bytes differ";
  EXPECT_THAT(ServerFiles(), ::testing::ElementsAre("backup/" + kRemote + "/" + kName)) << "no partial file left";

  // Far shorter than the first version: if the old file were overwritten without being cut, its
  // tail would remain and the comparison would fail.
  const std::string newer = testsupport::SampleBytes(1000, 12);
  auto st = UploadFile(Local(newer), kRemote, kName, ftp_);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(testsupport::ReadFile(stored) == newer) << "stored bytes differ";
  EXPECT_EQ(ServerFiles().size(), 1u);
  // Only explicit TLS asks for encryption with an AUTH command; implicit TLS is encrypted from the
  // first byte.
  if (GetParam() == FtpMode::kExplicitTls) {
    EXPECT_THAT(server_.Log(), HasSubstr("\"AUTH TLS\""));
    EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("AUTH SSL")));
  }
}

// Drop-boxes that deny renames: the backup still arrives, and later runs no longer try.
TEST_P(FtpModeTest, ServerWithoutRenamesGetsTheFileUnderItsFinalName) {
  StartServer(GetParam(), true, {.denied_commands = {"RNFR", "RNTO"}});
  EngineLog log;
  const std::string stored = server_.root() + "/backup/" + kRemote + "/" + kName;
  // The server's log keeps growing, so each entry is a running total. Equal totals after both runs
  // mean the second one sent no RNFR. Both runs must use the same ftp_, as the memory belongs to
  // the destination.
  std::vector<int> renames_tried;
  for (unsigned run = 0; run < 2; ++run) {
    // The sizes are 1,048,576 and 1,048,577 bytes, so a file left over from the first run cannot
    // pass for the second.
    const std::string content = testsupport::SampleBytes(1024 * 1024 + run, 20 + run);
    auto st = UploadFile(Local(content), kRemote, kName, ftp_);
    ASSERT_TRUE(st.ok()) << "run " << run << ": " << st.message();
    EXPECT_TRUE(testsupport::ReadFile(stored) == content) << "run " << run << ": stored bytes differ";
    EXPECT_THAT(ServerFiles(), ::testing::ElementsAre("backup/" + kRemote + "/" + kName)) << "run " << run;
    renames_tried.push_back(Count(server_.Log(), "\"RNFR "));
  }
  EXPECT_GT(renames_tried[0], 0);
  EXPECT_EQ(renames_tried[1], renames_tried[0]) << "only the first run tries a rename";
  EXPECT_EQ(Count(log.Text(), "refuses to rename"), 1) << log.Text();
}

TEST_P(FtpModeTest, ConnectionTestStoresReadsAndRemovesItsFile) {
  StartServer(GetParam());
  // The connection test stores straight into base_path and does not create it, unlike an upload,
  // so the folder has to exist beforehand.
  server_.MakeFolder("backup");
  auto st = TestFtpConnect(ftp_);
  EXPECT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  EXPECT_THAT(ServerFiles(), ::testing::IsEmpty());
  // The log proves the round trip really happened.
  EXPECT_THAT(server_.Log(), HasSubstr("OK UPLOAD"));
  EXPECT_THAT(server_.Log(), HasSubstr("OK DOWNLOAD"));
}

// The generator supplies plain alphanumeric names because GoogleTest accepts no spaces or dashes
// in a parameter's name.
INSTANTIATE_TEST_SUITE_P(Modes, FtpModeTest,
                         ::testing::Values(FtpMode::kPlain, FtpMode::kImplicitTls, FtpMode::kExplicitTls),
                         [](const auto& info) {
                           return std::string(info.param == FtpMode::kPlain         ? "Plain"
                                              : info.param == FtpMode::kImplicitTls ? "ImplicitTls"
                                                                                    : "ExplicitTls");
                         });

// Whatever the server does with renames and however the upload ends, the backup of the same name
// that was there before is only ever replaced by a whole new one.
TEST_F(FtpTest, SameNameReplacementAlwaysKeepsACopy) {
  // The rows below fill these fields by position, so a new field or a changed order means changing
  // each row.
  struct Case {
    std::string name;
    FtpOptions options;
    bool locked = false;  // the old file belongs to someone else in a sticky folder
    bool replaced;
    std::string server_saw;  // a command that shows which way the replacement went
  };
  // The opening quote ties the match to the start of a logged command, and the end is left open
  // because what follows ".old-" is not fixed. The bare file name right after RNTO also means the
  // command carries no folder path.
  const std::string aside = "\"RNTO " + kName + ".old-";
  // Each row forces another outcome. Denying only RNTO lets the first half of a rename succeed, so
  // the refusal comes late and the client has to store under the final name. With the 64 KiB limit
  // the 512 KiB upload is cut short, and the log must show the ".part" file being deleted.
  const std::vector<Case> cases = {
      {"rename replaces", {}, false, true, "\"RNTO " + kName + "\""},
      {"rename never replaces", {.rename_keeps_existing = true}, false, true, aside},
      {"RNTO denied", {.denied_commands = {"RNTO"}}, false, true, "\"STOR " + kName + "\""},
      {"upload breaks off", {.file_size_limit = 64 * 1024}, false, false, "\"DELE " + kName + ".part\""},
      {"old file can be neither moved nor overwritten", {}, true, false, aside},
  };
  const std::string old_bytes = testsupport::SampleBytes(1000, 30);
  const std::string new_bytes = testsupport::SampleBytes(512 * 1024, 31);
  const std::string local = Local(new_bytes);
  for (const auto& c : cases) {
    // A new server and destination for each row keep the files, the log and the rename memory of
    // one case out of the next.
    FtpServer server;
    StartOther(server, FtpMode::kPlain, c.options);
    const std::string relative = "backup/" + kRemote + "/" + kName;
    server.PutFile(relative, old_bytes);
    // In a sticky folder anyone may add files, but only the owner of a file, the owner of the
    // folder or root may rename or delete it. With both owned by uid 0, the FTP user can store a
    // new file beside the old one but cannot move the old one. Giving files to uid 0 requires the
    // test to run with root's rights.
    if (c.locked) {
      const std::string folder = server.root() + "/backup/" + kRemote;
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
      ASSERT_EQ(::chown((folder + "/" + kName).c_str(), 0, 0), 0);
    }
    auto st = UploadFile(local, kRemote, kName, Destination(server, FtpMode::kPlain));
    EXPECT_EQ(st.ok(), c.replaced) << c.name << ": " << st.message();
    EXPECT_TRUE(testsupport::ReadFile(server.root() + "/" + relative) == (c.replaced ? new_bytes : old_bytes))
        << c.name << ": wrong copy kept";
    // The exact list also rules out a remaining ".part" or ".old-" file, in the failed cases as
    // well as the successful ones.
    EXPECT_THAT(FilesOf(server), ::testing::ElementsAre(relative)) << c.name << "\n" << server.Log();
    EXPECT_THAT(server.Log(), HasSubstr(c.server_saw)) << c.name;
  }
}

TEST_F(FtpTest, AnUploadThatBreaksOffLeavesNothingBehind) {
  // The two ways leave different debris to clean up: with renames the broken upload sits under a
  // temporary name, without them under the final one.
  for (const bool renames : {true, false}) {
    FtpServer server;
    // "small" is 5 bytes and passes the 65,536-byte limit, while the 1 MiB upload after it is cut
    // off.
    FtpOptions options{.file_size_limit = 64 * 1024};
    if (!renames) options.denied_commands = {"RNFR", "RNTO"};
    StartOther(server, FtpMode::kPlain, options);
    const mftp::Server ftp = Destination(server, FtpMode::kPlain);
    // A small upload first, so that the second one knows whether the server renames.
    auto st = UploadFile(Local("small", "small.sql"), kRemote, "small.sql", ftp);
    ASSERT_TRUE(st.ok()) << st.message();
    st = UploadFile(Local(testsupport::SampleBytes(1024 * 1024, 32)), kRemote, kName, ftp);
    EXPECT_FALSE(st.ok()) << "renames " << renames;
    EXPECT_THAT(st.message(), HasSubstr("store")) << st.message();
    // The small file must survive, so the cleanup may remove nothing but the upload that failed.
    EXPECT_THAT(FilesOf(server), ::testing::ElementsAre("backup/" + kRemote + "/small.sql"))
        << "renames " << renames << "\n" << server.Log();
  }
}

using testsupport::SilentPort;

// Only the dial is held to the short limit: a server that takes longer than that to answer the
// password is still served, and its own refusal text reaches the operator.
TEST_F(FtpTest, SlowServersAreWaitedForButASilentOneIsNot) {
  // With the default limit of 5 s the login answer takes 6 s, so applying the dial limit to the
  // login would fail the first two cases.
  StartServer(FtpMode::kExplicitTls, true, {.login_delay_seconds = static_cast<int>(kConnectTimeoutSeconds) + 1});
  SilentPort silent;
  struct Case {
    std::string name;
    mftp::Server ftp;
    std::string want;  // empty: success
  };
  mftp::Server wrong = ftp_, unanswered = ftp_;
  wrong.password = "wrong";
  unanswered.port = silent.port();
  const std::vector<Case> cases = {
      {"slow login", ftp_, ""},
      {"slow refusal", wrong, "530 Login incorrect."},
      {"silent server", unanswered, utils::Sprintf("no answer within %d s", kConnectTimeoutSeconds)},
  };
  const std::string local = Local("slow");
  ::testing::internal::CaptureStdout();
  std::vector<std::future<utils::Status>> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The uploads run side by side, so their waits overlap and do not add up. The index is
    // captured by value because the loop changes it while the tasks run; the references stay valid
    // because each future is collected before the test ends.
    runs.push_back(std::async(std::launch::async, [&, i] {
      // A folder of its own for each run keeps the parallel uploads from touching the same remote
      // file.
      return UploadFile(local, "run" + std::to_string(i), kName, cases[i].ftp);
    }));
  }
  std::vector<utils::Status> results;
  for (auto& run : runs) results.push_back(run.get());
  // Standard output is captured for the whole process, so one capture spans the three runs and may
  // end only after the last of them has finished.
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.want.empty()) {
      EXPECT_TRUE(results[i].ok()) << c.name << ": " << results[i].message();
    } else {
      EXPECT_THAT(results[i].message(), HasSubstr(c.want)) << c.name;
    }
  }
  EXPECT_THAT(out, HasSubstr("530 Login incorrect.")) << "the server's reply on standard output";
  EXPECT_TRUE(testsupport::ReadFile(server_.root() + "/backup/run0/" + kName) == "slow");
}

// The destination's own settings: active data connections (the server dials back), its own dial
// limit, and an anonymous login that sends neither the stored user nor the password.
TEST_F(FtpTest, TransferModeTimeOutAndAnonymousLoginAreHonoured) {
  StartServer(FtpMode::kPlain);
  mftp::Server active = ftp_;
  active.active_mode = true;
  const std::string content = testsupport::SampleBytes(200 * 1024, 31);
  auto st = UploadFile(Local(content), kRemote, kName, active);
  ASSERT_TRUE(st.ok()) << st.message() << "\n" << server_.Log();
  EXPECT_TRUE(testsupport::ReadFile(server_.root() + "/backup/" + kRemote + "/" + kName) == content);
  // The client may announce its listening port with either command: PORT is the IPv4 form, EPRT
  // the extended one.
  EXPECT_THAT(server_.Log(), ::testing::AnyOf(HasSubstr("\"PORT "), HasSubstr("\"EPRT ")));
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("\"PASV\"")));
  EXPECT_TRUE(TestFtpConnect(active).ok());

  SilentPort silent;
  mftp::Server bounded = ftp_;
  bounded.port = silent.port();
  // One second differs from the default of 5, so the figure in the message shows that the
  // destination's own limit was applied.
  bounded.timeout_seconds = 1;
  EXPECT_THAT(TestFtpConnect(bounded).message(), HasSubstr("no answer within 1 s"));

  mftp::Server anonymous = ftp_;
  anonymous.anonymous = true;
  ::testing::internal::CaptureStdout();
  // This server does not admit anonymous users, so the login fails. The message must name
  // "anonymous" although the copied destination still holds the ordinary user.
  const std::string refused = TestFtpConnect(anonymous).message();
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(refused, HasSubstr("login as \"anonymous\" refused"));
  EXPECT_THAT(server_.Log(), HasSubstr("\"USER anonymous\""));
}

// A server that takes anonymous uploads: the destination needs no user or password, and one whose
// user and password stay stored from before it was switched to anonymous sends neither.
TEST_F(FtpTest, AnonymousDestinationUploadsToAServerThatLetsAnonymousUsersIn) {
  StartServer(FtpMode::kPlain, true, FtpOptions{.anonymous_upload = true});
  server_.MakeFolder("incoming");
  struct Case {
    std::string name;
    std::string user, password;
  };
  const std::vector<Case> cases = {
      {"no user and no password", "", ""},
      {"user and password kept from before", FtpServer::kUser, FtpServer::kPassword},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    mftp::Server anonymous = ftp_;
    anonymous.anonymous = true;
    anonymous.user = c.user;
    anonymous.password = c.password;
    anonymous.base_path = "/incoming";
    auto tested = TestFtpConnect(anonymous);
    EXPECT_TRUE(tested.ok()) << c.name << ": " << tested.message() << "\n" << server_.Log();
    const std::string content = testsupport::SampleBytes(300 * 1024 + 7, 40 + static_cast<int>(i));
    // Separate folders keep the files of both cases, so the final list can account for each of
    // them.
    const std::string remote = kRemote + "/run" + std::to_string(i);
    auto st = UploadFile(Local(content), remote, kName, anonymous);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message() << "\n" << server_.Log();
    EXPECT_TRUE(testsupport::ReadFile(server_.root() + "/incoming/" + remote + "/" + kName) == content)
        << c.name << ": stored bytes differ";
  }
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"incoming/" + kRemote + "/run0/" + kName,
                                                     "incoming/" + kRemote + "/run1/" + kName}))
      << "no probe or partial file left";
  // Read once after both cases, so a single command carrying the stored user or password in either
  // case fails the checks.
  const std::string log = server_.Log();
  EXPECT_THAT(log, HasSubstr("\"USER anonymous\""));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(std::string("USER ") + FtpServer::kUser)));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(FtpServer::kPassword)));
}

// A browser kept open while other places are pruned outlives the server's idle limit: its next
// listing and deletes go through on a new connection.
TEST_F(FtpTest, BrowserOutlivingTheServersIdleLimitConnectsAgain) {
  FtpOptions options;
  options.idle_session_seconds = 1;
  StartServer(FtpMode::kPlain, true, options);
  for (const char* name : {"a.sql", "b.sql"}) ASSERT_TRUE(UploadFile(Local("dump", name), kRemote, name, ftp_).ok());
  auto browser = OpenBrowser(ftp_);
  ASSERT_TRUE(browser.ok()) << browser.message();
  bool missing = false;
  // This listing puts the connection to use before the pause, so the delete after it meets a
  // session the server has already ended.
  ASSERT_TRUE((*browser)->List(kRemote, &missing).ok());
  // The server closes the idle session after one second; waiting is the point of this test.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto st = (*browser)->Delete(kRemote, "a.sql");
  EXPECT_TRUE(st.ok()) << st.message();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // The second pause ends the replacement connection too, which shows that reconnecting works more
  // than once for the same browser.
  auto names = (*browser)->List(kRemote, &missing);
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_THAT(*names, ::testing::ElementsAre("b.sql"));
}

TEST_F(FtpTest, RelativeAndAbsolutePathsAreCleaned) {
  StartServer(FtpMode::kPlain);
  const std::string content = "relative";
  // The "." vanishes and ".." cancels "x", leaving backup/y; the doubled slash in "a//b" adds no
  // level. The file therefore lands in /backup/y/a/b, below the server's root although the base
  // path has no leading slash.
  ftp_.base_path = "backup/./x/../y/";
  ASSERT_TRUE(UploadFile(Local(content), "a//b", kName, ftp_).ok());
  EXPECT_TRUE(testsupport::ReadFile(server_.root() + "/backup/y/a/b/" + kName) == content) << "stored bytes differ";
}

TEST_F(FtpTest, FailuresNameTheDestinationAndLeaveNoFile) {
  StartServer(FtpMode::kPlain);
  const std::string good = Local("data");
  // A plain file takes the place of a folder, so no level can be created below it. It then goes to
  // uid 0, which keeps the FTP user from changing its permissions.
  testsupport::WriteFile(server_.root() + "/blocker", "a file where a folder should be");
  ::chown((server_.root() + "/blocker").c_str(), 0, 0);
  struct Case {
    std::string name;
    mftp::Server ftp;
    std::string local, remote, file;
    std::string want;
  };
  // Changes a copy of ftp_, so each row differs from the working destination in one setting and
  // ftp_ stays usable for the upload at the end.
  auto with = [&](auto change) {
    mftp::Server f = ftp_;
    change(f);
    return f;
  };
  const std::string label = "FTP 127.0.0.1:" + std::to_string(server_.port());
  // Type 4 lies just past the last TlsMode. The name with a line break matters because FTP
  // commands end at CR LF: sent as it is, the rest would reach the server as a second command,
  // "DELE y".
  const std::vector<Case> cases = {
      {"unknown connect type", with([](auto& f) { f.tls_mode = 4; }), good, kRemote, kName,
       "unknown connect type 4"},
      {"wrong password", with([](auto& f) { f.password = "wrong"; }), good, kRemote, kName, "530"},
      {"missing local file", ftp_, local_ / "missing.sql", kRemote, kName, "missing.sql: No such file or directory"},
      {"local path is a folder", ftp_, local_.path(), kRemote, kName, "not a regular file"},
      {"folder cannot be created", with([](auto& f) { f.base_path = "/blocker"; }), good, "sub", kName, "store"},
      {"line break in a name", ftp_, good, kRemote, "x\r\nDELE y", "unusable remote name"},
      {"unreachable server", with([](auto& f) { f.port = testsupport::FreePort(); }), good, kRemote, kName,
       "Could"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto st = UploadFile(c.local, c.remote, c.file, c.ftp);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_THAT(st.message(), HasSubstr("FTP 127.0.0.1:")) << c.name;
    EXPECT_THAT(st.message(), HasSubstr(c.want)) << c.name;
    if (c.name == "wrong password") {
      EXPECT_THAT(out, HasSubstr("530")) << "the server's reply on standard output";
    }
    // No upload has succeeded yet at this point, so the blocker must be the only file, and it must
    // still be there.
    EXPECT_THAT(ServerFiles(), ::testing::ElementsAre("blocker")) << c.name;
  }
  // A failure does not spoil the next upload.
  EXPECT_TRUE(UploadFile(good, kRemote, kName, ftp_).ok());
}

TEST_F(FtpTest, ExplicitTlsAgainstAServerWithoutTlsStopsBeforeTheLogin) {
  StartServer(FtpMode::kPlain);
  // Only the mode changes; the port still leads to the server that was started without TLS.
  ftp_.tls_mode = mftp::kExplicitTls;
  auto st = UploadFile(Local("data"), kRemote, kName, ftp_);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("(ftp explicit TLS)"));
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("\"USER morvik\""))) << "the password must not travel in clear";
  EXPECT_FALSE(TestFtpConnect(ftp_).ok());
}

TEST_F(FtpTest, UntrustedCertificateIsRefused) {
  // With implicit TLS the handshake comes before any FTP command, so a rejected certificate ends
  // the attempt before a login or a file can be sent.
  StartServer(FtpMode::kImplicitTls, /*trust_ca=*/false);
  auto st = UploadFile(Local("data"), kRemote, kName, ftp_);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("certificate"));
  auto tested = TestFtpConnect(ftp_);
  EXPECT_THAT(tested.message(), HasSubstr("certificate"));
  EXPECT_THAT(ServerFiles(), ::testing::IsEmpty());
}

TEST_F(FtpTest, ConnectionTestFailures) {
  StartServer(FtpMode::kExplicitTls);
  // The login works here, so the missing folder first shows when the test file is stored.
  ftp_.base_path = "/does-not-exist";
  auto st = TestFtpConnect(ftp_);
  EXPECT_THAT(st.message(), HasSubstr("store test file"));
  // The root folder exists, which rules out the previous failure and leaves the wrong password as
  // the only cause.
  ftp_.base_path = "/";
  ftp_.password = "wrong";
  ::testing::internal::CaptureStdout();
  st = TestFtpConnect(ftp_);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("530"));
  EXPECT_THAT(st.message(), HasSubstr("login as \"morvik\" refused"));
}

}  // namespace
}  // namespace mftp
