// kelvarctl's store commands on a real store in a temporary program folder, with a real control
// listener standing in for the engine's scheduler, so that what the engine is told can be seen.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/ctlchan/client.h"
#include "internal/engine/maintenance/jobs.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/dhost.h"
#include "internal/store/restore_tests.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/console.h"
#include "kelvarctl/ctl.h"
#include "kelvarserv/rpcserver.h"
#include "tests/store_fixture.h"

namespace kelvarctl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int status;
  std::string out, err;
};

// Passwords and keys that the tests store. Ctl looks for each of them in both streams after every
// command it runs, so they are spelled in a way that ordinary output does not contain.
constexpr const char* kSecrets[] = {"Inst-pw-1", "Ftp-pw-2", "Share-pw-3", "Qiniu-sk-4", "Archive-pw-5"};

// Gives each test its own program folder, an empty store and a control server on a free port.
// Commands run in this process through kelvarctl::Run and reach the server over the network as
// they would reach the engine. The hooks answer with fixed results and note which calls came in,
// so a test can check both what was stored and what the engine was told.
class ConsoleCommandsTest : public ::testing::Test {
 protected:
  // The hooks are filled before the server starts, because calls may arrive as soon as it serves.
  // The configuration comes last: the port is known only after Listen.
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("kelvarctl_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    fs::create_directories(fs::path(dir_) / "conf");
    // A call is noted as its method and ID, such as "TaskStore(1)". The hooks need no stored task,
    // so a test can use an ID that exists only in the answers below.
    hooks_.TaskStore = [this](int64_t id) { Record("TaskStore", id); };
    hooks_.DeTask = [this](int64_t id) { Record("DeTask", id); };
    // Task 7's run waits to retry; task 8 is running and forbids another run.
    hooks_.RunNow = [this](int64_t id) -> utils::Result<int64_t> {
      // Noted before the ID is judged, so a refused run shows up in Calls too.
      Record("RunNow", id);
      if (id == 99) return utils::Status::NotFound("task 99 does not exist");
      if (id == 8) return utils::Status::Refused("task 8 (t) is running and does not allow parallel runs: no new run started");
      return id == 7 ? ctlchan::kRetryWoken : ctlchan::kRunStarted;
    };
    hooks_.CancelTask = [this](int64_t id) -> utils::Result<int64_t> {
      // Task 8 is the only one with a run to cancel; any other ID gets the not-found answer.
      Record("CancelTask", id);
      if (id == 8) return int64_t{1};
      return utils::Status::NotFound(utils::Sprintf("task %d has no run under way", id));
    };
    // The engine's answer on folders: anything below /refused cannot be made by its user.
    hooks_.CheckStorePath = [](const std::string& folder) {
      // An empty string accepts the folder. The refusal is the whole message that the storage test
      // expects to see printed.
      return folder.starts_with("/refused") ? "无法创建存储路径 " + folder + "：Permission denied" : std::string();
    };
    // Maintenance over the places runs as the engine runs it, in this process.
    hooks_.StartMaintenance = [this](int64_t task, const ctlchan::MaintenanceOrder& order) {
      return maintenance_.Start(task, order);
    };
    // RunInEngine asks for this again and again with the run number that the start returned, so
    // both hooks must use the same Jobs object.
    hooks_.MaintenanceState = [this](int64_t run, const ctlchan::MaintenanceRead& read) {
      return maintenance_.State(run, read);
    };
    // Port 0 lets the system choose a free one, so tests running at the same time do not collide.
    // The server is given a pointer to hooks_, which must therefore live as long as it does.
    server_ = std::make_unique<kelvarserv::ControlServer>(&hooks_, std::vector<std::string>{}, std::cout);
    ASSERT_TRUE(server_->Listen("127.0.0.1", "0").ok());
    // Serve blocks until Stop is called, so it gets a thread of its own.
    serving_ = std::thread([this] { (void)server_->Serve(); });
    WriteIni(server_->port());
  }
  // Stop comes first, because it lets Serve return and the join finish; destroying a thread that
  // was never joined would end the program. The folder goes last, when nothing serves from it any
  // more. WithoutTheEngine has stopped the server already, so Stop is called twice there.
  void TearDown() override {
    server_->Stop();
    serving_.join();
    fs::remove_all(dir_);
  }

  // RunConsole reads the configuration anew for each command, so a test can call this midway and
  // the next command uses the new port.
  void WriteIni(int port) {
    std::ofstream(fs::path(dir_) / "conf" / "set.ini") << "[server]\nip=127.0.0.1\nport=" << port << "\n";
  }
  // Runs on the server's side while the test's own thread may be reading the list, hence the lock.
  void Record(const char* method, int64_t id) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::string(method) + "(" + std::to_string(id) + ")");
  }
  // Hands over the calls and empties the list, so each check covers only what happened since the
  // one before. Called without using the result, it discards the calls of a test's preparation.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

  // Runs one command with the given text as its standard input and captures both streams. The
  // secrets are looked for whether the command succeeded or failed, so error messages are covered
  // as well.
  Outcome Ctl(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    const int status = kelvarctl::Run(args, dir_, in, out, err);
    const Outcome o{status, out.str(), err.str()};
    for (const char* secret : kSecrets) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << "secret in the output of " << ::testing::PrintToString(args);
      EXPECT_EQ(o.err.find(secret), std::string::npos) << "secret in the errors of " << ::testing::PrintToString(args);
    }
    return o;
  }
  // Runs a command that must succeed.
  std::string Ok(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    // An EXPECT and not an ASSERT: a failed command is reported with its error text, and the
    // caller still gets the output to go on with.
    const Outcome o = Ctl(args, stdin_text);
    EXPECT_EQ(o.status, kExitOk) << ::testing::PrintToString(args) << ": " << o.err;
    return o.out;
  }
  // Puts the global option in front of the group and demands success. Parsing does not throw; text
  // that is no JSON gives a discarded value and is reported with the output itself.
  json Json(const std::vector<std::string>& args) {
    std::vector<std::string> with = {"--json"};
    with.insert(with.end(), args.begin(), args.end());
    const std::string out = Ok(with);
    const json j = json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out;
    return j;
  }

  // Counts the rows in the store file directly, so the result does not depend on what the node
  // commands choose to show.
  size_t RawNodes() { return testsupport::RawQuery(dir_ + "/zelqcrontandri.db", "SELECT id FROM node").size(); }

  std::string dir_;
  maintenance::Jobs maintenance_;
  // Declared before server_, so it is destroyed after the server that holds a pointer to it.
  kelvarserv::SingleServiceHooks hooks_;
  std::unique_ptr<kelvarserv::ControlServer> server_;
  std::thread serving_;
  // Guards calls_, which the hooks fill and the test empties.
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Every group end to end: what is stored, what the engine is told, JSON that parses and holds no
// secret.
TEST_F(ConsoleCommandsTest, EveryGroupOnTheStore) {
  EXPECT_EQ(Ok({"instance", "add", "--name", "shop", "--type", "mysql", "--host", "127.0.0.1", "--port", "3306",
                "--user", "root", "--password-stdin"},
               std::string(kSecrets[0]) + "\n"),
            "instance 1 saved\n");
  // The newline that ended the piped input is not part of the password: the record holds the bare
  // value.
  EXPECT_EQ(models::DHost::Detail(1).value().Password, kSecrets[0]);
  // An edit that names only the port must leave the stored password alone.
  Ok({"instance", "edit", "1", "--port", "3307"});
  EXPECT_EQ(models::DHost::Detail(1).value().Password, kSecrets[0]);
  EXPECT_EQ(models::DHost::Detail(1).value().Port, 3307);
  json inst = Json({"instance", "show", "1"});
  EXPECT_EQ(inst["type"], "mysql");
  // The output says that a password is stored, not what it is.
  EXPECT_EQ(inst["password_set"], true);
  EXPECT_EQ(Json({"instance", "list"}).size(), 1u);
  // PostgreSQL: its port unless one is given, and the sslmode choice (prefer unless chosen).
  Ok({"instance", "add", "--name", "pg", "--type", "postgresql", "--host", "127.0.0.1", "--user", "u", "--password-stdin"},
     "x\n");
  json pg = Json({"instance", "show", "2"});
  EXPECT_EQ(pg["type"], "postgresql");
  EXPECT_EQ(pg["port"], 5432);
  EXPECT_EQ(pg["sslmode"], "prefer");
  // Only PostgreSQL instances have this key; the MySQL instance must not show it.
  EXPECT_FALSE(inst.contains("sslmode"));
  Ok({"instance", "edit", "2", "--port", "6543", "--sslmode", "verify-full"});
  EXPECT_EQ(models::DHost::Detail(2).value().Port, 6543);
  EXPECT_EQ(models::DHost::Detail(2).value().Sslmode, "verify-full");
  // Takes the second instance away again, so the rest of the test works with instance 1.
  Ok({"instance", "delete", "2"});

  EXPECT_EQ(Ok({"ftp", "add", "--name", "offsite", "--host", "127.0.0.1", "--path", "/bak", "--connect", "explicit",
                "--user", "bak", "--password-stdin"},
               std::string(kSecrets[1]) + "\n"),
            "ftp 1 saved\n");
  EXPECT_EQ(models::Ftp::Detail(1).value().FtpPass, kSecrets[1]);
  EXPECT_EQ(Json({"ftp", "show", "1"})["connect"], "explicit");
  EXPECT_EQ(Json({"ftp", "list"})[0]["name"], "offsite");
  Ok({"share", "add", "--name", "nas", "--path", "//10.0.0.9/backup", "--user", "u", "--password-stdin"},
     std::string(kSecrets[2]) + "\n");
  EXPECT_EQ(Json({"share", "show", "1"})["password_set"], true);
  Ok({"qiniu", "add", "--name", "cloud", "--bucket", "b1", "--access-key", "AK-1", "--secret-key-stdin"},
     std::string(kSecrets[3]) + "\n");
  EXPECT_EQ(models::QiNiu::Detail(1).value().SecretKey, kSecrets[3]);
  json q = Json({"qiniu", "show", "1"});
  EXPECT_EQ(q["access_key"], "AK-1");
  EXPECT_EQ(q["secret_key_set"], true);
  // The listing leaves out the access key, which show gives.
  EXPECT_FALSE(Json({"qiniu", "list"})[0].contains("access_key"));

  // The run times after this text depend on the clock, so only the beginning is compared.
  EXPECT_TRUE(Ok({"task", "add", "--name", "nightly", "--instance", "1", "--databases", "shop,crm", "--daily", "02:30"})
                  .starts_with("task 1 saved\nnext runs: "));
  // The list has not been emptied since the test began, so this also shows that adding instances
  // and destinations tells the engine nothing.
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});
  json task = Json({"task", "show", "1"});
  // --daily 02:30 is stored as a schedule with seconds first: second 0, minute 30, hour 02. The
  // weekly form below names its days by number, so mon,fri becomes 1,5.
  EXPECT_EQ(task["schedule"], "0 30 02 1/1 * ?");
  EXPECT_EQ(task["status"], "enabled");
  EXPECT_EQ(task["database_names"], json({"shop", "crm"}));
  EXPECT_EQ(task["retries"], 1);
  Ok({"task", "edit", "1", "--weekly", "mon,fri@01:15", "--retries", "3"});
  task = Json({"task", "show", "1"});
  EXPECT_EQ(task["schedule"], "0 15 01 ? * 1,5");
  EXPECT_EQ(task["retries"], 3);
  // The edit named a schedule and retries only, so the databases given at the start must still be
  // there.
  EXPECT_EQ(task["database_names"], json({"shop", "crm"}));
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});

  Ok({"link", "add", "1", "ftp", "1"});
  Ok({"link", "add", "1", "qiniu", "1"});
  json links = Json({"link", "list", "1"});
  ASSERT_EQ(links.size(), 2u);
  // Links are listed newest first. The qiniu link was added second, which makes it link 2, the one
  // deleted further down.
  EXPECT_EQ(links[0]["kind"], "qiniu");
  EXPECT_EQ(links[1]["name"], "offsite");
  EXPECT_EQ(Json({"task", "show", "1"})["links"].size(), 2u);
  Ok({"link", "delete", "2"});

  EXPECT_EQ(Ok({"task", "disable", "1"}), "task 1 disabled\n");
  EXPECT_EQ(Ok({"task", "enable", "1"}), "task 1 enabled\n");
  Ok({"task", "run", "1"});
  // Disabling drops the task from the engine, enabling has it read again, and running starts it.
  // The link changes made since the last check add no call.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"DeTask(1)", "TaskStore(1)", "RunNow(1)"}));

  Ok({"storage", "set", "--path", "/srv/bak", "--compress", "on", "--format", "zip", "--level", "9",
      "--encryption", "aes256", "--password-stdin"},
     std::string(kSecrets[4]) + "\n");
  // The whole object is compared, so a setting too many or too few fails as well. The method was
  // not given and follows from the format: zip gives deflate.
  json storage = Json({"storage", "show"});
  EXPECT_EQ(storage, json::parse(R"({"path":"/srv/bak","compress":"on","verify":"on","keep_plain":"off","format":"zip","level":"9",
                                     "method":"deflate","encryption":"aes256","password_set":true})"));
  // Naming one setting changes that one alone; compression must still be on afterwards.
  Ok({"storage", "set", "--verify", "off"});
  EXPECT_EQ(Json({"storage", "show"})["verify"], "off");
  EXPECT_EQ(Json({"storage", "show"})["compress"], "on");
  // At level 0 the method is shown as none, while the stored password is kept. Only --no-password
  // removes it.
  Ok({"storage", "set", "--level", "0"});
  storage = Json({"storage", "show"});
  EXPECT_EQ(storage["method"], "none");
  EXPECT_EQ(storage["password_set"], true);
  Ok({"storage", "set", "--no-password"});
  EXPECT_EQ(Json({"storage", "show"})["password_set"], false);

  json logs = Json({"log", "list", "--page", "1", "--size", "5"});
  // The run asked for above reached just the recording hook, so nothing was logged.
  EXPECT_EQ(logs["total"], 0);
  Ok({"admin", "create", "--password-stdin"}, "Adm1n-pw\n");
  EXPECT_EQ(Ok({"task", "delete", "1"}), "task 1 deleted\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{"DeTask(1)"});
  EXPECT_TRUE(Json({"task", "list"}).empty());

  // Nothing of the secrets in the store file in clear.
  std::ifstream db(fs::path(dir_) / "zelqcrontandri.db", std::ios::binary);
  // Read as raw bytes, because a secret in clear would show up there whatever the table. The
  // instance and the three destinations are still stored at this point, so their secrets are
  // really in the file being searched.
  const std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
  for (const char* secret : kSecrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

// Nodes and the remote and HTTP tasks that the console's editor cannot make: what is stored,
// which nodes each task runs on, and which tasks the engine is told to read again.
TEST_F(ConsoleCommandsTest, NodesAndTheTasksOnThem) {
  // The alias is not ASCII on purpose; it must come back from the store unchanged further down.
  EXPECT_EQ(Ok({"node", "add", "--host", "10.0.0.5", "--port", "5921", "--alias", "财务库"}), "node 1 saved\n");
  EXPECT_EQ(Ok({"node", "add", "--host", "10.0.0.7", "--port", "5921"}), "node 2 saved\n");
  EXPECT_TRUE(Ok({"task", "add", "--name", "vacuum", "--protocol", "remote", "--command", "vacuumdb -a", "--node", "2,1",
                  "--daily", "03:00", "--timeout", "600"})
                  .starts_with("task 1 saved\nnext runs: "));
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});
  json task = Json({"task", "show", "1"});
  EXPECT_EQ(task["protocol"], "remote");
  EXPECT_EQ(task["command"], "vacuumdb -a");
  // The nodes keep the order in which they were given, 2 before 1. That is why node 1, with its
  // alias, is the second of the stored hosts.
  EXPECT_EQ(task["nodes"], json({2, 1}));
  auto stored = models::Task::Detail(1);
  ASSERT_TRUE(stored.ok());
  // A remote task is told apart by its stored protocol; its task type is the one that stands for
  // none.
  EXPECT_EQ(stored->Protocol, models::TaskRPC);
  EXPECT_EQ(stored->TaskType, models::TaskExeNone);
  ASSERT_EQ(stored->Hosts.size(), 2u);
  EXPECT_EQ(stored->Hosts[1].Alias, "财务库");
  EXPECT_EQ(stored->Hosts[1].Port, 5921);

  json nodes = Json({"node", "list"});
  ASSERT_EQ(nodes.size(), 2u);
  // Newest first, so node 1 comes second. Each node also lists the tasks that run on it.
  EXPECT_EQ(nodes[1]["host"], "10.0.0.5");
  EXPECT_EQ(nodes[1]["tasks"], json({1}));

  // --node replaces the whole list and does not add to it: 2,1 becomes 1. The edit after it names
  // no node and must leave the list as it is.
  Ok({"task", "edit", "1", "--node", "1", "--command", "vacuumdb --all"});
  task = Json({"task", "show", "1"});
  EXPECT_EQ(task["nodes"], json({1}));
  EXPECT_EQ(task["command"], "vacuumdb --all");
  Ok({"task", "edit", "1", "--retries", "2"});
  EXPECT_EQ(Json({"task", "show", "1"})["nodes"], json({1}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TaskStore(1)", "TaskStore(1)"}));

  // The engine keeps each task with its nodes' addresses: changing or deleting a node re-reads them.
  Ok({"node", "edit", "1", "--port", "6000"});
  // The task was not edited, yet its host has the new port, because a task's hosts are read from
  // the node records.
  EXPECT_EQ(models::Task::Detail(1).value().Hosts.at(0).Port, 6000);
  // No task has used node 2 since the list was cut to node 1. So the two node edits together cause
  // one call, for the task on node 1.
  Ok({"node", "edit", "2", "--alias", "spare"});
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});
  EXPECT_EQ(Ok({"node", "delete", "1"}), "node 1 deleted\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});
  // Deleting the node takes it off the task, which stays in the store with an empty list.
  EXPECT_EQ(Json({"task", "show", "1"})["nodes"], json::array());
  EXPECT_EQ(Json({"node", "list"}).size(), 1u);

  // The address holds ? and &, which must reach the store unchanged.
  EXPECT_TRUE(Ok({"task", "add", "--name", "hook", "--protocol", "http", "--url", "https://example.com/hook?a=1&b=2",
                  "--method", "post", "--every", "15m"})
                  .starts_with("task 2 saved\nnext runs: "));
  task = Json({"task", "show", "2"});
  EXPECT_EQ(task["url"], "https://example.com/hook?a=1&b=2");
  EXPECT_EQ(task["method"], "post");
  EXPECT_EQ(models::Task::Detail(2).value().HttpMethod, models::TaskHttpMethodPost);
  // Changing only the method keeps the address, which an HTTP task stores in its Command field.
  Ok({"task", "edit", "2", "--method", "get"});
  EXPECT_EQ(models::Task::Detail(2).value().HttpMethod, models::TaskHTTPMethodGet);
  EXPECT_EQ(models::Task::Detail(2).value().Command, "https://example.com/hook?a=1&b=2");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TaskStore(2)", "TaskStore(2)"}));

  // Commands that must be refused, with the expected status. Rows with kExitFailed give all of
  // standard error, since those messages are printed as they are. Rows with kExitUsage give only a
  // part, because Usage puts its own words before and after the reason.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } refused[] = {
      {{"node", "add", "--host", "10.0.0.7", "--port", "5921"}, kExitFailed, "节点已存在\n"},
      {{"node", "add", "--host", " ", "--port", "5921"}, kExitFailed, "节点地址不能为空\n"},
      {{"node", "edit", "9", "--port", "1"}, kExitFailed, "节点不存在\n"},
      {{"node", "delete", "9"}, kExitFailed, "节点不存在\n"},
      {{"node", "add", "--host", "h"}, kExitUsage, "needs --host and --port"},
      {{"node", "add", "--host", "h", "--port", "70000"}, kExitUsage, "--port must be a whole number from 1 to 65535"},
      {{"task", "add", "--name", "r", "--protocol", "remote", "--command", "x", "--node", "9", "--every", "1h"},
       kExitFailed, "节点不存在\n"},
      {{"task", "add", "--name", "r", "--protocol", "remote", "--command", "x", "--every", "1h"}, kExitUsage,
       "a remote task needs --node"},
      {{"task", "add", "--name", "r", "--protocol", "remote", "--node", "2", "--every", "1h"}, kExitUsage,
       "a remote task needs --command"},
      {{"task", "add", "--name", "r", "--protocol", "remote", "--command", "x", "--node", "2,a", "--every", "1h"},
       kExitUsage, "node ID must be a whole number"},
      {{"task", "add", "--name", "h", "--protocol", "http", "--every", "1h"}, kExitUsage, "an http task needs --url"},
      {{"task", "add", "--name", "h", "--protocol", "http", "--url", "file:///etc/passwd", "--every", "1h"}, kExitUsage,
       "--url takes an http:// or https:// address"},
      {{"task", "add", "--name", "h", "--protocol", "http", "--url", "http://x", "--method", "put", "--every", "1h"},
       kExitUsage, "--method takes get|post"},
      {{"task", "add", "--name", "h", "--protocol", "ftp", "--every", "1h"}, kExitUsage,
       "--protocol takes backup|sql|http|remote"},
      {{"task", "add", "--name", "h", "--type", "sql", "--protocol", "http", "--every", "1h"}, kExitUsage, "disagree"},
      {{"task", "edit", "2", "--node", "2"}, kExitUsage, "--command and --node are for remote tasks"},
      {{"task", "edit", "1", "--url", "http://x"}, kExitUsage, "--url and --method are for http tasks"},
  };
  for (const auto& c : refused) {
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << ": " << o.err;
    if (c.status == kExitFailed) EXPECT_EQ(o.err, c.err) << ::testing::PrintToString(c.args);
    else EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  // Node 2 is the only one left by the steps above, so one row shows that none of the refused
  // additions was stored after all. The empty call list shows that the engine was not told of them
  // either.
  EXPECT_EQ(RawNodes(), 1u);
  EXPECT_TRUE(Calls().empty());
}

// The storage folder: a new store's default is shown, a relative folder is refused here, the
// engine is asked whether its user can make and write the folder (its refusal stops the save), an
// engine that cannot be asked is warned of and the folder saved; kelvarctl creates nothing itself.
TEST_F(ConsoleCommandsTest, StorageFolderIsAskedOfTheEngine) {
  // The first command on an empty folder creates the store, so these are the defaults that a new
  // one shows.
  json storage = Json({"storage", "show"});
  EXPECT_EQ(storage["path"], "/var/backups/morvik");
  EXPECT_EQ(storage["keep_plain"], "off");
  EXPECT_EQ(storage["level"], "5");

  // The first two folders are refused for being relative. The third is absolute and is refused by
  // the hook, whose message is printed as it came.
  const struct {
    const char* folder;
    const char* err;
  } refused[] = {
      {"backups", "存储路径必须是以 / 开头的绝对路径：backups\n"},
      {"./bak", "存储路径必须是以 / 开头的绝对路径：./bak\n"},
      {"/refused/bak", "无法创建存储路径 /refused/bak：Permission denied\n"},
  };
  for (const auto& c : refused) {
    // The second option would be valid alone. It is sent along to show that a refused folder stops
    // the whole save and not just the path.
    const Outcome o = Ctl({"storage", "set", "--path", c.folder, "--keep-plain", "on"});
    EXPECT_EQ(o.status, kExitFailed) << c.folder;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(Json({"storage", "show"})["path"], "/var/backups/morvik");
    EXPECT_EQ(Json({"storage", "show"})["keep_plain"], "off");
  }

  // Lies inside the test's own folder, whose parent exists, so nothing but kelvarctl's restraint
  // keeps it from being made.
  const std::string folder = dir_ + "/bak";
  Outcome o = Ctl({"storage", "set", "--path", folder, "--keep-plain", "on"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.err, "");
  storage = Json({"storage", "show"});
  EXPECT_EQ(storage["path"], folder);
  EXPECT_EQ(storage["keep_plain"], "on");
  EXPECT_FALSE(fs::exists(folder)) << "the folder is the engine's to make";

  WriteIni(1);  // no engine there
  o = Ctl({"storage", "set", "--path", folder + "2"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  // The save goes through and the message is a warning that names the address tried, so the status
  // stays kExitOk while standard error is not empty.
  EXPECT_NE(o.err.find("kelvarctl: warning: 设置已保存，但没能询问备份引擎（127.0.0.1:1）"), std::string::npos) << o.err;
  EXPECT_EQ(Json({"storage", "show"})["path"], folder + "2");
  EXPECT_FALSE(fs::exists(folder + "2"));
}

// The operation set's messages and the forms' own checks, printed as they are.
// Retention policies, global and per task, and a plan that apply then carries out exactly.
TEST_F(ConsoleCommandsTest, RetentionShowSetPlanApply) {
  // With no policy set, the text says that everything is kept.
  EXPECT_EQ(Ok({"retention", "show"}), "global: keeps everything\n");
  Ok({"instance", "add", "--name", "db", "--type", "mysql", "--host", "h"});
  Ok({"task", "add", "--name", "t", "--instance", "1", "--databases", "shop", "--daily", "02:00"});
  // The backups that the plan will find are written below this folder by the test itself.
  const std::string store = dir_ + "/bak";
  Ok({"storage", "set", "--path", store});
  // Nothing is planned while no policy is set.
  EXPECT_EQ(Json({"retention", "plan"})[0]["places"].size(), 0u);

  EXPECT_EQ(Ok({"retention", "set", "--gfs", "7,4,3"}), "保存成功！ global: keeps 7 daily, 4 weekly, 3 monthly\n");
  // Given after the --gfs choice and without repeating it; the checks below want both, so setting
  // one part keeps the other.
  Ok({"retention", "set", "--keep-last", "2"});
  json global = Json({"retention", "show"});
  EXPECT_EQ(global["keep_last"], 2);
  EXPECT_EQ(global["gfs"], json::parse(R"({"daily":7,"weekly":4,"monthly":3})"));
  // A task without a policy of its own answers with the global one and says so in its scope.
  EXPECT_EQ(Json({"retention", "show", "--task", "1"})["scope"], "global");

  // The task's policy replaces the global one whole and is not merged with it: the daily count is
  // 0 here although the global one is 7.
  Ok({"task", "edit", "1", "--keep", "last=1"});
  json own = Json({"retention", "show", "--task", "1"});
  EXPECT_EQ(own["scope"], "task");
  EXPECT_EQ(own["keep"], "last=1");
  EXPECT_EQ(own["gfs"]["daily"], 0);

  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } refused[] = {
      {{"retention", "set", "--gfs", "7,4"}, kExitUsage, "--gfs takes DAYS,WEEKS,MONTHS"},
      {{"retention", "set", "--keep-last", "-1"}, kExitUsage, "keep-last"},
      {{"retention", "set"}, kExitUsage, "give --keep-last"},
      {{"retention", "set", "--inherit"}, kExitUsage, "--inherit needs --task"},
      {{"retention", "set", "--off", "--keep-days", "3"}, kExitUsage, "--off and --inherit take no other option"},
      {{"retention", "set", "--task", "7", "--off"}, kExitFailed, "任务 7 不存在"},
      {{"retention", "show", "--task", "7"}, kExitFailed, "任务 7 不存在"},
      {{"task", "edit", "1", "--keep", "last=x"}, kExitUsage, "is no retention choice"},
  };
  // Both kinds of refusal are compared in part here, unlike in the other tables.
  for (const auto& c : refused) {
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << ::testing::PrintToString(c.args) << ": " << o.err;
  }

  // The path below the storage folder, with the day to be filled in: date, database type,
  // instance, task and database. It must match the names given above, or the plan would not take
  // the files for backups of task 1.
  const std::string folder = "MORVIK-BAKTandri/2026/12/0%d/MYSQL/db/t/shop";
  // Writes one backup for each of the first three days of the month. With last=1 the newest, of
  // the 3rd, is kept, and those of the 1st and 2nd are to be deleted.
  for (int day = 1; day <= 3; ++day) {
    const std::string f = store + "/" + utils::Sprintf(folder, day) + utils::Sprintf("/shop_full_2026120%d020000.000.sql", day);
    fs::create_directories(fs::path(f).parent_path());
    std::ofstream(f) << "dump";
  }
  const json plan = Json({"retention", "plan", "--task", "1"});
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0]["places"].size(), 1u);
  EXPECT_EQ(plan[0]["places"][0]["place"], "local folder " + store);
  EXPECT_EQ(plan[0]["places"][0]["kept"], 1);
  // The plan names files within folders; joining them gives paths relative to the storage folder.
  // A set is used because the order of the deletions does not matter.
  std::set<std::string> planned;
  for (const auto& d : plan[0]["places"][0]["delete"])
    for (const auto& f : d["files"]) planned.insert(d["folder"].get<std::string>() + "/" + f.get<std::string>());
  EXPECT_EQ(planned, (std::set<std::string>{utils::Sprintf(folder, 1) + "/shop_full_20261201020000.000.sql",
                                            utils::Sprintf(folder, 2) + "/shop_full_20261202020000.000.sql"}));
  const std::string applied = Ok({"retention", "apply", "--task", "1"});
  EXPECT_NE(applied.find("retention: deleted the backup of 20261201020000.000 from local folder " + store), std::string::npos)
      << applied;
  // Exactly the files that the plan named must be gone, while the folder of the third day stays.
  for (const auto& f : planned) EXPECT_FALSE(fs::exists(store + "/" + f)) << f;
  EXPECT_TRUE(fs::exists(store + "/" + utils::Sprintf(folder, 3)));
  // A date folder that the deletion has emptied is removed too.
  EXPECT_FALSE(fs::exists(store + "/MORVIK-BAKTandri/2026/12/01"));
  // Without --task it goes over every task. There is only one, and the first apply left it a
  // single backup, so the answer is one exact line.
  EXPECT_EQ(Ok({"retention", "apply"}), "task 1 t: nothing to delete\n");

  // The engine's scan finds the backup that is left and records it; progress comes on standard error.
  const Outcome scan = Ctl({"--json", "backup", "scan", "--task", "1"});
  // An ASSERT, because the parse below throws on text that is not JSON and would hide the scan's
  // own error.
  ASSERT_EQ(scan.status, kExitOk) << scan.err;
  const json report = json::parse(scan.out);
  ASSERT_EQ(report["tasks"].size(), 1u) << scan.out;
  // The test wrote the file itself and nothing entered it in the catalogue, so it is both found
  // and newly recorded. The listing below then has one backup where it had none.
  EXPECT_EQ(report["tasks"][0]["found"], 1);
  EXPECT_EQ(report["tasks"][0]["recorded"], 1);
  // Progress must be there, but on standard error, so that standard output could be parsed as it
  // is.
  EXPECT_FALSE(scan.err.empty());
  EXPECT_EQ(Json({"backup", "list", "--task", "1"}).size(), 1u);
  // The engine's reason for refusing a task it does not know reaches the user through RunInEngine.
  const Outcome unknown = Ctl({"backup", "scan", "--task", "99"});
  EXPECT_EQ(unknown.status, kExitFailed);
  EXPECT_NE(unknown.err.find("task 99 does not exist"), std::string::npos) << unknown.err;

  // Drops the task's own policy, so the scope goes back to global.
  Ok({"retention", "set", "--task", "1", "--inherit"});
  EXPECT_EQ(Json({"retention", "show", "--task", "1"})["scope"], "global");
}

TEST_F(ConsoleCommandsTest, MessagesAsTheyAre) {
  // One instance, destination, task and link, so that the cases below have names and a link to
  // collide with.
  Ok({"instance", "add", "--name", "db", "--type", "mysql", "--host", "h"});
  Ok({"ftp", "add", "--name", "f", "--host", "h", "--user", "u", "--password-stdin"}, "x\n");
  Ok({"task", "add", "--name", "t", "--instance", "1", "--all-databases", "--every", "15m"});
  Ok({"link", "add", "1", "ftp", "1"});
  // Each case runs against the same records, since refused commands change nothing. The
  // destination named " f " is refused as a duplicate of "f", which shows that names are trimmed
  // before they are compared.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
    // Cases that need a password give it as a fourth value; the others run with an empty input.
    const char* in = "";  // standard input
  } cases[] = {
      {{"instance", "add", "--name", "db", "--type", "mysql", "--host", "h"}, kExitFailed, "实例名已存在\n"},
      {{"instance", "delete", "7"}, kExitFailed, "实例不存在\n"},
      {{"ftp", "add", "--name", " f ", "--host", "h", "--user", "u", "--password-stdin"}, kExitFailed, "实例名已存在\n",
       "pw\n"},
      {{"ftp", "test", "9"}, kExitFailed, "获取Ftp信息错误！\n"},
      {{"qiniu", "test", "9"}, kExitFailed, "获取七牛信息错误！\n"},
      {{"share", "test", "9"}, kExitFailed, "获取网络共享信息错误！\n"},
      {{"qiniu", "test", "--bucket", "b"}, kExitFailed, "空间名或者Key不能为空！\n"},
      {{"link", "add", "1", "ftp", "1"}, kExitFailed, "当前备份目标已存在，添加失败\n"},
      {{"task", "add", "--name", "t", "--instance", "1", "--all-databases", "--every", "15m"}, kExitFailed,
       "任务名称已存在\n"},
      {{"task", "add", "--name", "u", "--instance", "1", "--all-databases", "--every", "15m", "--retries", "11"},
       kExitFailed, "任务重试次数取值0-10\n"},
      {{"task", "add", "--name", "u", "--instance", "1", "--all-databases", "--every", "15m", "--retry-interval",
        "3601"},
       kExitFailed, "任务重试间隔时间取值0-3600\n"},
      {{"task", "add", "--name", "u", "--instance", "1", "--all-databases", "--cron", "nightly"}, kExitFailed,
       "crontab表达式解析失败\n"},
      {{"log", "prune", "13"}, kExitFailed, "参数取值范围1-12\n"},
      {{"log", "prune", "0"}, kExitFailed, "参数取值范围1-12\n"},
      {{"log", "show", "77"}, kExitFailed, "run 77 does not exist\n"},
      {{"task", "run", "99"}, kExitFailed, "task 99 does not exist"},
      {{"task", "enable", "42"}, kExitFailed, "task 42 does not exist\n"},
      {{"instance", "add", "--name", " ", "--type", "mysql"}, kExitUsage, "实例名称不能为空！"},
      {{"instance", "add", "--name", "x"}, kExitUsage, "请选择数据库类型！"},
      {{"instance", "add", "--name", "x", "--type", "sqlserver", "--auth", "0"}, kExitUsage, "--auth takes windows|login"},
      {{"instance", "add", "--name", "x", "--type", "postgresql", "--sslmode", "disable"}, kExitUsage,
       "SSL 模式只能是 prefer、require 或 verify-full"},
      {{"ftp", "add", "--name", "g", "--host", "h", "--user", "u"}, kExitUsage, "填写密码"},
      {{"task", "add", "--name", "v", "--all-databases", "--daily", "01:00"}, kExitUsage, "请选择实例！"},
      {{"task", "add", "--name", "v", "--instance", "1", "--daily", "01:00"}, kExitUsage, "--all-databases"},
      {{"task", "add", "--name", "v", "--instance", "1", "--all-databases"}, kExitUsage, "needs a schedule"},
      {{"task", "add", "--name", "v", "--instance", "1", "--all-databases", "--daily", "1", "--every", "2h"},
       kExitUsage, "give one schedule"},
      {{"instance", "add", "--password=secret"}, kExitUsage, "never takes its value on the command line"},
      {{"qiniu", "add", "--secret-key=secret"}, kExitUsage, "never takes its value on the command line"},
      {{"ftp", "add", "--password", "secret"}, kExitUsage, "unexpected argument \"secret\""},
      {{"instance", "show"}, kExitUsage, "missing instance ID"},
      {{"instance", "show", "x"}, kExitUsage, "instance ID must be a whole number"},
      {{"instance", "frob"}, kExitUsage, "unknown command \"instance frob\""},
      {{"instance", "list", "--bogus"}, kExitUsage, "unknown option --bogus"},
      {{"things", "list"}, kExitUsage, "unknown group \"things\""},
      {{"link", "add", "1", "cloud", "1"}, kExitUsage, "KIND takes share|ftp|qiniu"},
      {{"storage", "set", "--format", "rar"}, kExitUsage, "--format takes 7z|zip"},
      {{"storage", "set", "--format", "7z", "--method", "deflate"}, kExitUsage, "--method takes lzma2|lzma|ppmd|bzip2"},
      {{"storage", "set", "--no-password", "--password-stdin"}, kExitUsage, "either a password or --no-password"},
      {{"storage", "set", "--keep-plain", "yes"}, kExitUsage, "--keep-plain takes on|off, not \"yes\""},
      {{"admin", "create"}, kExitFailed, "an empty password is refused"},
  };
  for (const auto& c : cases) {
    const Outcome o = Ctl(c.args, c.in);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << ": " << o.err;
    // A message that ends in a newline is the whole of standard error. The engine's refusal of
    // task 99 is written without one, because the text around it names the engine and its port.
    if (c.status == kExitFailed && std::string(c.err).ends_with("\n")) EXPECT_EQ(o.err, c.err);
    else EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // A refused command prints nothing on standard output, so a script cannot take a partial
    // result for an answer.
    EXPECT_EQ(o.out, "") << ::testing::PrintToString(c.args);
  }
  // Nothing was told to the engine about the refused changes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TaskStore(1)", "RunNow(99)"}));
}

// A run's whole output, which the listing cuts to its first line: the failed attempts before the
// last result.
TEST_F(ConsoleCommandsTest, LogShowGivesTheWholeOutputOfOneRun) {
  // Two lines: the first tells of the failed attempt, the second holds the final result. Only the
  // second line can show whether the output was cut.
  const std::string output = "第1次执行失败：无法连接 127.0.0.1:1，2026-12-18 02:00:00 重试\n备份完成：shop_full.7z";
  Ok({"task", "list"});  // opens the store
  models::TaskLog run;
  run.TaskId = 3;
  run.Name = "nightly";
  run.Status = models::TaskLogFinish;
  run.RetryTimes = 1;
  run.Result = output;
  // Written through the store's own type, without a command, because no command makes a log entry
  // by itself. It works on the store that the command above opened in this process.
  auto id = run.Create();
  ASSERT_TRUE(id.ok()) << id.message();
  const std::string ref = std::to_string(*id);

  // JSON keeps the whole result; the cut applies to the table alone, whose rows are single lines.
  EXPECT_EQ(Json({"log", "list"})["logs"][0]["result"], output);
  const std::string listed = Ok({"log", "list"});
  EXPECT_EQ(listed.find("备份完成"), std::string::npos) << listed;

  const json shown = Json({"log", "show", ref});
  EXPECT_EQ(shown["id"], *id);
  EXPECT_EQ(shown["task"], 3);
  EXPECT_EQ(shown["status"], "finished");
  EXPECT_EQ(shown["result"], output);
  const std::string text = Ok({"log", "show", ref});
  EXPECT_NE(text.find("name: nightly\n"), std::string::npos) << text;
  // The result comes last, under a heading of its own, so its line breaks cannot be mistaken for
  // further fields.
  EXPECT_TRUE(text.ends_with("result:\n" + output + "\n")) << text;
}

// The catalogue newest first, filtered by task and database, as a table and as JSON with every
// field a script needs; one backup with all its copies; a backup whose copies are gone is not
// listed and not shown.
TEST_F(ConsoleCommandsTest, BackupListAndShowTheCatalogue) {
  Ok({"task", "list"});  // opens the store
  // Records one MySQL backup with the given copies and returns its ID, which RecordBackup writes
  // into the record. The other fields are the same each time, so the expected JSON below can be
  // written out in full.
  const auto add = [](int64_t task, const std::string& db, const std::string& time,
                      std::vector<models::BackupCopy> copies) {
    models::Backup b;
    b.TaskId = task;
    b.DhostId = 5;
    b.Database = db;
    b.Databasetype = models::DbTypeMysql;
    b.BackupTime = time;
    b.File = db + "_full_x.7z";
    b.Size = 4096;
    b.Sha256 = std::string(64, 'c');
    b.Archive = 1;
    b.Encrypted = 1;
    b.Copies = std::move(copies);
    EXPECT_TRUE(models::RecordBackup(&b).ok());
    return b.Id;
  };
  const int64_t old_shop = add(3, "shop", "2026-12-16 01:00:00", {{0, 0, "local", "/b/shop_full_x.7z", 4096}});
  const int64_t crm = add(3, "crm", "2026-12-17 01:00:00", {{0, 0, "local", "/b/crm_full_x.7z", 4096}});
  const int64_t shop = add(4, "shop", "2026-12-18 01:00:00",
                           {{0, 0, "local", "/b/shop_full_x.7z", 4096}, {0, 0, "ftp:2", "MORVIK/shop_full_x.7z", 4096}});
  const int64_t gone = add(4, "shop", "2026-12-15 01:00:00", {{0, 0, "qiniu:1", "k/shop_full_x.7z", 4096}});
  // Takes away the only copy of this backup. The record was made like the others, but without a
  // copy it must disappear from list and show.
  ASSERT_TRUE(models::ForgetCopies("qiniu:1", {"k/shop_full_x.7z"}).ok());

  const json all = Json({"backup", "list"});
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["id"], shop);
  EXPECT_EQ(all[1]["id"], crm);
  EXPECT_EQ(all[2]["id"], old_shop);
  // The entry is compared whole, so a field that is dropped, added or renamed fails here. The
  // order of the keys plays no part, because this JSON type sorts them.
  EXPECT_EQ(all[0], (json{{"id", shop}, {"task_id", 4}, {"instance_id", 5}, {"database", "shop"}, {"kind", "mysql"},
                          {"time", "2026-12-18 01:00:00"}, {"file", "shop_full_x.7z"}, {"size", 4096},
                          {"sha256", std::string(64, 'c')}, {"archive", true}, {"encrypted", true},
                          {"copies", json::array({json{{"place", "local"}, {"path", "/b/shop_full_x.7z"}, {"size", 4096}},
                                                  json{{"place", "ftp:2"}, {"path", "MORVIK/shop_full_x.7z"},
                                                       {"size", 4096}}})}}));
  struct Case {
    std::vector<std::string> filter;
    std::vector<int64_t> ids;
  };
  // Filters with the IDs they must give, newest first. Both options together narrow the result to
  // one, and a task without backups gives an empty array and not an error.
  for (const Case& c : std::vector<Case>{{{"--task", "3"}, {crm, old_shop}},
                                         {{"--database", "shop"}, {shop, old_shop}},
                                         {{"--task", "3", "--database", "shop"}, {old_shop}},
                                         {{"--task", "9"}, {}}}) {
    std::vector<std::string> args = {"backup", "list"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    std::vector<int64_t> ids;
    for (const auto& b : Json(args)) ids.push_back(b["id"]);
    EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.filter);
  }
  const std::string table = Ok({"backup", "list"});
  // In the table the copies are reduced to their places, joined by a comma.
  EXPECT_NE(table.find("local,ftp:2"), std::string::npos) << table;

  json shown_json = Json({"backup", "show", std::to_string(shop)});
  // Once this extra field is taken away, show must equal the list entry exactly, since BackupJson
  // builds both.
  EXPECT_EQ(shown_json["restore_tests"], json::array());
  shown_json.erase("restore_tests");
  EXPECT_EQ(shown_json, all[0]);
  const std::string shown = Ok({"backup", "show", std::to_string(shop)});
  EXPECT_NE(shown.find("  ftp:2  MORVIK/shop_full_x.7z  4096 bytes\n"), std::string::npos) << shown;
  // A backup that has lost its copies and an ID that was never given out are answered alike: a
  // failure that names the ID.
  for (const int64_t missing : {gone, shop + 100}) {
    const Outcome o = Ctl({"backup", "show", std::to_string(missing)});
    EXPECT_EQ(o.status, kExitFailed) << missing;
    EXPECT_NE(o.err.find("backup " + std::to_string(missing)), std::string::npos) << o.err;
  }
  EXPECT_EQ(Ctl({"backup", "list", "--task", "x"}).status, kExitUsage);
}

// The restore test of a task: written as text, checked before the save, shown by task show; the
// reports listed as JSON that parses and holds the tables, and shown with their backup.
TEST_F(ConsoleCommandsTest, RestoreTestSettingAndReports) {
  Ok({"instance", "add", "--name", "shop", "--type", "mysql", "--host", "127.0.0.1", "--user", "root"});
  // A second instance, used below as the target of the restore test.
  Ok({"instance", "add", "--name", "spare", "--type", "mysql", "--host", "127.0.0.2", "--user", "root"});
  Ok({"task", "add", "--name", "nightly", "--instance", "1", "--databases", "shop", "--daily", "02:30",
      "--restore-test", "weekly:mon@04:00"});
  json task = Json({"task", "show", "1"});
  EXPECT_EQ(task["restore_test"], "weekly:mon@04:00");
  // No target was named, and that is shown as 0. The scratch name has a default that contains the
  // placeholder for the database.
  EXPECT_EQ(task["restore_test_instance"], 0);
  EXPECT_EQ(task["restore_test_scratch"], "<database>_verify");
  struct Case {
    std::vector<std::string> options;
    std::string shown;
  };
  // Each row edits the task that the row before it left. Rows that name some other option must
  // leave the setting alone: choosing the instance keeps monthly:1@04:00, and renaming the task
  // keeps the weekly one.
  for (const Case& c : std::vector<Case>{{{"--restore-test", "monthly:1@04:00"}, "monthly:1@04:00"},
                                         {{"--restore-test-instance", "2"}, "monthly:1@04:00"},
                                         {{"--restore-test", "after"}, "after"},
                                         {{"--restore-test", "weekly:sun@23:59"}, "weekly:sun@23:59"},
                                         {{"--name", "nightly2"}, "weekly:sun@23:59"}}) {
    std::vector<std::string> args = {"task", "edit", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Ok(args);
    EXPECT_EQ(Json({"task", "show", "1"})["restore_test"], c.shown) << ::testing::PrintToString(c.options);
  }
  // Set in the second row and not named since, so it has come through three more edits.
  EXPECT_EQ(Json({"task", "show", "1"})["restore_test_instance"], 2);
  Ok({"task", "edit", "1", "--restore-test", "off"});
  task = Json({"task", "show", "1"});
  EXPECT_EQ(task["restore_test"], "off");
  // Once the test is off, the fields that describe it are left out altogether.
  EXPECT_FALSE(task.contains("restore_test_instance"));

  // Each text breaks the form in one way: no day, a day name of two letters, an hour of one digit,
  // days 32 and 0, an unknown word, an argument where none belongs, and hour 24.
  for (const char* bad : {"weekly", "weekly:mo@04:00", "weekly:mon@4:00", "monthly:32@04:00", "monthly:0@01:00",
                                 "daily@04:00", "after:1", "weekly:mon@24:00"}) {
    const Outcome o = Ctl({"task", "edit", "1", "--restore-test", bad});
    EXPECT_EQ(o.status, kExitUsage) << bad;
    EXPECT_NE(o.err.find("--restore-test: the restore test is off, after, weekly:DAY@HH:MM"), std::string::npos) << o.err;
  }
  // The setting itself is valid here and the scratch name is not: it must contain the database
  // placeholder. The next command fails likewise, on an instance that does not exist.
  const Outcome no_name = Ctl({"task", "edit", "1", "--restore-test", "after", "--restore-test-scratch", "verify"});
  EXPECT_EQ(no_name.status, kExitUsage);
  EXPECT_NE(no_name.err.find("临时数据库名称须含 <database>"), std::string::npos) << no_name.err;
  const Outcome no_instance = Ctl({"task", "edit", "1", "--restore-test", "after", "--restore-test-instance", "9"});
  EXPECT_EQ(no_instance.status, kExitUsage);
  EXPECT_NE(no_instance.err.find("还原校验的目标实例 9 不存在"), std::string::npos) << no_instance.err;
  // Still off after all the refused edits, so none of them was saved in part.
  EXPECT_EQ(Json({"task", "show", "1"})["restore_test"], "off");

  models::Backup b;
  b.TaskId = 1;
  b.DhostId = 1;
  b.Database = "shop";
  b.BackupTime = "2026-12-18 01:00:00";
  b.File = "shop_full_x.sql";
  b.Copies = {{0, 0, "local", "/b/shop_full_x.sql", 10}};
  ASSERT_TRUE(models::RecordBackup(&b).ok());
  models::RestoreTest test;
  test.TaskId = 1;
  test.BackupId = b.Id;
  test.Database = "shop";
  test.Scratch = "shop_verify";
  test.StartTime = "2026-12-18 04:00:00";
  // Begin stores the test and gives it the ID that the text below is expected to show. The result
  // is filled in afterwards and written by FinishRestoreTest.
  ASSERT_TRUE(models::BeginRestoreTest(&test).ok());
  test.Place = "local";
  test.Result = models::RestoreTestFailed;
  test.Message = "表 orders 行数不符：备份时 3000 行，还原后 2999 行";
  test.ScratchDropped = 1;
  // Both tables pass the check, but orders came back with 2999 rows where 3000 were expected. The
  // report must carry both numbers as well as the failed result.
  test.Tables = {{0, 0, "items", 500, 500, "OK"}, {0, 0, "orders", 3000, 2999, "OK"}};
  ASSERT_TRUE(models::FinishRestoreTest(&test).ok());

  const json listed = Json({"restore-test", "list", "--task", "1"});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["result"], "failed");
  EXPECT_EQ(listed[0]["backup_id"], b.Id);
  EXPECT_EQ(listed[0]["copy"], "local");
  EXPECT_EQ(listed[0]["message"], test.Message);
  EXPECT_EQ(listed[0]["tables"], (json::array({json{{"name", "items"}, {"rows_expected", 500}, {"rows_found", 500}, {"check", "OK"}},
                                               json{{"name", "orders"}, {"rows_expected", 3000}, {"rows_found", 2999}, {"check", "OK"}}})));
  EXPECT_EQ(Json({"restore-test", "list", "--task", "2"}), json::array());
  // show gives the same reports as restore-test list, because both use RestoreTestJson.
  EXPECT_EQ(Json({"backup", "show", std::to_string(b.Id)})["restore_tests"], listed);
  const std::string shown = Ok({"backup", "show", std::to_string(b.Id)});
  EXPECT_NE(shown.find("还原校验 " + std::to_string(test.Id) + "：失败"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  表 orders：备份时 3000 行，还原后 2999 行，检查 OK\n"), std::string::npos) << shown;
  EXPECT_NE(Ok({"restore-test", "list"}).find("原因：表 orders 行数不符"), std::string::npos);
}

// What would leave a task that can never run is refused with what is wrong and where: deleting
// what tasks use, an instance that does not exist, a backup of nothing, schedules that do not
// run as meant; a saved task shows when it runs next.
TEST_F(ConsoleCommandsTest, ReferencesAndSchedulesThatCannotWork) {
  Ok({"instance", "add", "--name", "db", "--type", "mysql", "--host", "127.0.0.1", "--port", "1"});
  Ok({"ftp", "add", "--name", "f", "--host", "h", "--user", "u", "--password-stdin"}, "x\n");
  Ok({"share", "add", "--name", "s", "--path", "//10.0.0.9/backup", "--user", "u", "--password-stdin"}, "x\n");
  Ok({"qiniu", "add", "--name", "q", "--bucket", "b", "--access-key", "AK", "--secret-key-stdin"}, "x\n");
  const std::string added =
      Ok({"task", "add", "--name", "t", "--instance", "1", "--all-databases", "--cron", "0 30 2 * * ?"});
  // Links one destination of each kind to the task, so that the deletions below are all refused
  // for the same reason.
  for (const char* kind : {"ftp", "share", "qiniu"}) Ok({"link", "add", "1", kind, "1"});
  EXPECT_EQ(Calls(), std::vector<std::string>{"TaskStore(1)"});

  // Three days in a row at 02:30.
  const std::string runs = added.substr(added.find("next runs: ") + 11);
  const auto parts = utils::Split(runs.substr(0, runs.size() - 1), ',');
  ASSERT_EQ(parts.size(), 3u) << added;
  // Only the time of day is certain; the dates depend on when the test runs.
  for (const auto& p : parts) EXPECT_TRUE(p.ends_with(" 02:30:00")) << added;
  EXPECT_EQ(added.rfind("task 1 saved\nnext runs: ", 0), 0u) << added;
  // The first of the announced runs is the one that show gives as next. The split leaves spaces
  // around the parts, hence the trim.
  EXPECT_EQ(Json({"task", "show", "1"})["next_run"], std::string(utils::TrimSpace(parts[0])));

  const std::string in_use = "：任务“t”在使用它，请先修改或删除这些任务\n";
  // Two kinds of schedule are refused differently. Five fields are a usage error, answered with
  // the same schedule written in six. "0 30 2 31 2 ?" means 31 February, and the last one names
  // the year 2020: both can be read but will not run again, so they fail when the task is saved.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // all of it for kExitFailed, a part for kExitUsage
  } refused[] = {
      {{"instance", "delete", "1"}, kExitFailed, "不能删除实例“db”" + in_use},
      {{"ftp", "delete", "1"}, kExitFailed, "不能删除Ftp“f”" + in_use},
      {{"share", "delete", "1"}, kExitFailed, "不能删除网络共享“s”" + in_use},
      {{"qiniu", "delete", "1"}, kExitFailed, "不能删除七牛云“q”" + in_use},
      {{"task", "add", "--name", "u", "--instance", "99", "--all-databases", "--daily", "02:30"}, kExitFailed,
       "实例 99 不存在\n"},
      {{"task", "edit", "1", "--instance", "99"}, kExitFailed, "实例 99 不存在\n"},
      {{"task", "add", "--name", "u", "--instance", "1", "--databases", " , ", "--daily", "02:30"}, kExitUsage,
       "请选择要备份的数据库！"},
      {{"task", "add", "--name", "u", "--instance", "1", "--all-databases", "--cron", "30 2 * * *"}, kExitUsage,
       "give six fields: --cron \"0 30 2 * * ?\", or --daily 02:30"},
      {{"task", "edit", "1", "--cron", "*/5 * * * 1-5"}, kExitUsage, "give six fields: --cron \"0 */5 * ? * 1-5\" ("},
      {{"task", "add", "--name", "u", "--instance", "1", "--all-databases", "--cron", "0 30 2 31 2 ?"}, kExitFailed,
       "这个计划永远不会执行\n"},
      {{"task", "edit", "1", "--cron", "0 0 8 1 6 ? 2020"}, kExitFailed, "执行时间已经过去，这个计划不会再执行\n"},
  };
  for (const auto& c : refused) {
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << ": " << o.err;
    if (c.status == kExitFailed) EXPECT_EQ(o.err, c.err) << ::testing::PrintToString(c.args);
    else EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << ::testing::PrintToString(c.args);
  }
  // The list was emptied before the refusals, so none of them reached the engine. The checks that
  // follow show the task, instance and destination still in place.
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Json({"task", "show", "1"})["schedule"], "0 30 2 * * ?");
  EXPECT_EQ(Json({"instance", "list"}).size(), 1u);
  EXPECT_EQ(Json({"ftp", "list"}).size(), 1u);

  // A disabled task has no next run, in show, list and after an edit.
  Ok({"task", "disable", "1"});
  // The field is still there, only empty, so a script does not have to test for the key.
  EXPECT_EQ(Json({"task", "show", "1"})["next_run"], "");
  EXPECT_EQ(Json({"task", "list"})[0]["next_run"], "");
  EXPECT_EQ(Ok({"task", "edit", "1", "--remark", "r"}), "task 1 saved\nnext runs: none, the task is disabled\n");

  // Once nothing uses them, they go.
  for (const auto& l : Json({"link", "list", "1"})) Ok({"link", "delete", std::to_string(l["id"].get<int64_t>())});
  // The task still exists here, but its links are gone, so the destination is free. The instance
  // stays in use until the task itself is deleted.
  EXPECT_EQ(Ok({"ftp", "delete", "1"}), "ftp 1 deleted\n");
  Ok({"task", "delete", "1"});
  EXPECT_EQ(Ok({"instance", "delete", "1"}), "instance 1 deleted\n");
}

// The store is the configuration: without an engine every command but "task run" works, and a
// task change only warns that the engine was not told.
TEST_F(ConsoleCommandsTest, WithoutTheEngine) {
  server_->Stop();
  // The socket is bound but does not listen, so connections to its port are refused. Keeping it
  // open until the end stops any other program from taking that port in the meantime.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // a port nobody listens on
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0 for the system to choose; getsockname then tells which one it is.
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket address holds the port in network byte order, so it is converted before it is
  // written as text.
  WriteIni(ntohs(a.sin_port));
  Ok({"instance", "add", "--name", "db", "--type", "mysql", "--host", "h"});
  const Outcome add = Ctl({"task", "add", "--name", "t", "--instance", "1", "--all-databases", "--every", "6h"});
  // The task was saved, which is what was asked for. That the engine was not told is a warning and
  // does not change the status.
  EXPECT_EQ(add.status, kExitOk);
  EXPECT_TRUE(add.out.starts_with("task 1 saved\nnext runs: ")) << add.out;
  EXPECT_NE(add.err.find("kelvarctl: warning: the engine was not told: 无法连接引擎 127.0.0.1:"), std::string::npos)
      << add.err;
  EXPECT_EQ(Ctl({"task", "disable", "1"}).status, kExitOk);
  EXPECT_EQ(Json({"task", "show", "1"})["status"], "disabled");
  const Outcome run = Ctl({"task", "run", "1"});
  // Running a task changes nothing in the store, so without the engine there is nothing done to
  // report, and the command fails.
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_NE(run.err.find("无法连接引擎"), std::string::npos) << run.err;
  // What the engine does over the places cannot be done without it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"retention", "plan"},
                                               {"retention", "apply"}, {"backup", "scan"}}) {
    const Outcome o = Ctl(args);
    EXPECT_EQ(o.status, kExitFailed) << ::testing::PrintToString(args);
    EXPECT_NE(o.err.find("无法连接引擎"), std::string::npos) << o.err;
  }
  ::close(fd);
}

// "task run" and "task cancel" say what the engine did, or why it did nothing, with the exit code
// to match.
TEST_F(ConsoleCommandsTest, RunAndCancelSayWhatTheEngineDid) {
  // None of these tasks is in the store; the hooks alone decide the answers, by ID. The texts are
  // compared exactly, including the server's port, which differs from run to run and is therefore
  // put in here.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;  // standard output on success, standard error otherwise; exact
  } cases[] = {
      {{"task", "run", "1"}, kExitOk, "task 1 started (see kelvarctl log list)\n"},
      {{"task", "run", "7"}, kExitOk, "task 7 was waiting to retry and retries now (see kelvarctl log list)\n"},
      {{"task", "run", "8"}, kExitFailed,
       "kelvarctl: 引擎 127.0.0.1:" + std::to_string(server_->port()) +
           " 执行 RunNow(8) 失败：task 8 (t) is running and does not allow parallel runs: no new run started\n"},
      {{"task", "cancel", "8"}, kExitOk, "task 8 cancelled (its run is recorded as 已取消)\n"},
      {{"task", "cancel", "1"}, kExitFailed,
       "kelvarctl: 引擎 127.0.0.1:" + std::to_string(server_->port()) + " 执行 CancelTask(1) 失败：task 1 has no run under way\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(c.status == kExitOk ? o.out : o.err, c.text);
  }
  // The refused calls are in the list as well: it was the engine that declined, not kelvarctl.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"RunNow(1)", "RunNow(7)", "RunNow(8)", "CancelTask(8)", "CancelTask(1)"}));
  const Outcome usage = Ctl({"task", "cancel"});
  // Without an ID the command ends as a usage error.
  EXPECT_EQ(usage.status, kExitUsage);
}

// A task whose id is above the 32-bit range next to task 1 (its low 32 bits): every task command
// reaches the task it names, tells the engine that id, and an id that names no task is refused.
TEST_F(ConsoleCommandsTest, TaskIdsAboveThe32BitRange) {
  // These are 2^32 + 1 and 2^33 + 1, and the low 32 bits of both are 1. Code that cut an ID to 32
  // bits anywhere would act on task 1 in place of the first, and would find a task for the second,
  // which names none.
  const std::string high = "4294967297", none = "8589934593";
  Ok({"instance", "add", "--name", "db", "--type", "mysql", "--host", "h"});
  Ok({"ftp", "add", "--name", "f", "--host", "h", "--user", "u", "--password-stdin"}, "x\n");
  for (const char* name : {"low", "high"})
    Ok({"task", "add", "--name", name, "--instance", "1", "--all-databases", "--every", "15m"});
  // The ID is set directly in the store, because tasks added by command are numbered from 1
  // upwards.
  testsupport::RawQuery(dir_ + "/zelqcrontandri.db", "UPDATE task SET id = " + high + " WHERE name = 'high'");
  // Discards the calls made by the two additions, so that each case below sees only its own.
  Calls();
  // Kept as text, to be compared once all the commands on the other task are done.
  const std::string low_before = Ok({"--json", "task", "show", "1"});

  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact; for a failure, the exact error
    std::vector<std::string> calls;
  } cases[] = {
      {{"task", "edit", high, "--retries", "3"}, kExitOk, "task " + high + " saved\n", {"TaskStore(" + high + ")"}},
      {{"task", "disable", high}, kExitOk, "task " + high + " disabled\n", {"DeTask(" + high + ")"}},
      {{"task", "enable", high}, kExitOk, "task " + high + " enabled\n", {"TaskStore(" + high + ")"}},
      {{"task", "run", high}, kExitOk, "task " + high + " started (see kelvarctl log list)\n", {"RunNow(" + high + ")"}},
      {{"link", "add", high, "ftp", "1"}, kExitOk, "link 1 saved\n", {}},
      {{"task", "show", none}, kExitFailed, "task " + none + " does not exist\n", {}},
      {{"task", "edit", none, "--retries", "5"}, kExitFailed, "task " + none + " does not exist\n", {}},
      {{"task", "disable", none}, kExitFailed, "task " + none + " does not exist\n", {}},
      {{"task", "enable", none}, kExitFailed, "task " + none + " does not exist\n", {}},
      {{"task", "delete", none}, kExitFailed, "task " + none + " does not exist\n", {}},
      {{"link", "list", none}, kExitOk, "ID  KIND  DESTINATION  NAME  WHERE\n", {}},
  };
  // Each case is checked for status, output and the calls it caused. Output without run times is
  // compared whole, because the search for them then finds nothing and substr takes everything.
  // Listing the links of an unknown task succeeds with just the headings.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Ctl(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    // The run times after a save depend on the clock; what comes before them is exact.
    EXPECT_EQ(c.status == kExitOk ? o.out.substr(0, o.out.find("next runs: ")) : o.err, c.out);
    EXPECT_EQ(Calls(), c.calls);
  }
  json shown = Json({"task", "show", high});
  EXPECT_EQ(shown["id"], 4294967297);
  EXPECT_EQ(shown["name"], "high");
  EXPECT_EQ(shown["retries"], 3);
  ASSERT_EQ(shown["links"].size(), 1u);
  json links = Json({"link", "list", high});
  ASSERT_EQ(links.size(), 1u);
  // The link must carry the full ID of its task.
  EXPECT_EQ(links[0]["task"], 4294967297);
  // The same link must not turn up under task 1, whose ID equals the low half of the other.
  EXPECT_TRUE(Json({"link", "list", "1"}).empty());

  EXPECT_EQ(Ok({"task", "delete", high}), "task " + high + " deleted\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{"DeTask(" + high + ")"});
  // Byte for byte the same as before, so none of the commands above reached task 1 by mistake.
  EXPECT_EQ(Ok({"--json", "task", "show", "1"}), low_before) << "task 1 untouched by every command";
  EXPECT_EQ(Json({"task", "list"}).size(), 1u);
}

// One unreadable secret never hides a record: listed, shown without it, deletable.
TEST_F(ConsoleCommandsTest, RecordWithAnUnreadableSecret) {
  Ok({"ftp", "add", "--name", "good", "--host", "h", "--user", "u", "--password-stdin"}, "x\n");
  Ok({"ftp", "add", "--name", "bad", "--host", "h", "--user", "u", "--password-stdin"}, "y\n");
  // Overwrites one stored password with a text that cannot be read back as a secret; the other
  // record stays as it was saved.
  testsupport::RawQuery(dir_ + "/zelqcrontandri.db",
                   "UPDATE ftp SET ftp_pass = 'enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE name = 'bad'");
  json list = Json({"ftp", "list"});
  ASSERT_EQ(list.size(), 2u);
  // Newest first, so the damaged record is at the front, and the good one after it is still
  // listed.
  EXPECT_EQ(list[0]["secret_unreadable"], true);
  EXPECT_EQ(list[1]["secret_unreadable"], false);
  json shown = Json({"ftp", "show", "2"});
  // A secret that cannot be read counts as not set. The second field tells this case apart from a
  // record that has no password.
  EXPECT_EQ(shown["password_set"], false);
  EXPECT_EQ(shown["secret_unreadable"], true);
  // Deleting does not need the secret, so the damaged record can be removed like any other.
  Ok({"ftp", "delete", "2"});
  EXPECT_EQ(Json({"ftp", "list"}).size(), 1u);
}

// Looks for single words and phrases and not for whole lines, so the layout of the help may change
// while its content is held. A code or option renamed in the commands must be renamed in these
// lists too.
TEST_F(ConsoleCommandsTest, HelpDescribesCodesAndExamples) {
  const std::string all = Ok({"--help"});
  for (const char* want : {"instance", "node", "task", "log", "ftp", "share", "qiniu", "link", "storage", "admin", "engine",
                           "sqlserver mysql", "plain implicit explicit", "share ftp qiniu", "--weekly mon,wed,fri@02:30",
                           "--password-stdin", "examples:", "exit status", "backup sql http remote", "--protocol remote"})
    EXPECT_NE(all.find(want), std::string::npos) << want;
  // A group's help joins the verb and its arguments, so these texts come from the entries in the
  // command table.
  EXPECT_NE(Ok({"task", "--help"}).find("run ID"), std::string::npos);
  EXPECT_NE(Ok({"task", "--help"}).find("cancel ID"), std::string::npos);
  EXPECT_NE(Ok({"engine", "--help"}).find("next ID"), std::string::npos);
  const std::string add = Ok({"task", "add", "--help"});
  for (const char* want : {"--every N{m|h|d}[@HH:MM]", "--databases NAME,...", "--notify WHEN"})
    EXPECT_NE(add.find(want), std::string::npos) << want;
  // The short form must work after a complete command as well.
  EXPECT_NE(Ok({"storage", "set", "-h"}).find("deflate64"), std::string::npos);
}

}  // namespace
}  // namespace kelvarctl
