#include "internal/engine/dbutil/mysql_dump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/printed.h"
#include "internal/connections/sqldriver/mysql.h"

namespace dbutil {
namespace {

struct KnownFailure {
  std::array<const char*, 3> texts;  // any of them, in MySQL or MariaDB wording
  const char* reason;
};
const KnownFailure kKnownFailures[] = {
    {{"Got error: 1045: Access denied for user", "Got error: 1045: \"Access denied for user", nullptr}, "账号密码错误！"},
    {{"Got error: 2003: Can't connect to MySQL server on", "Got error: 2003: \"Can't connect to server on",
      "Got error: 2002: \"Can't connect to server on"},
     "IP,端口连接失败！"},
};

std::string ErrnoText(int err) { return std::strerror(err); }

// The engine's environment without any MYSQL_PWD of its own, plus the instance's password.
std::vector<std::string> DumpEnvironment(const std::string& password) {
  std::vector<std::string> env = EnvironmentWithout({"MYSQL_PWD="});
  if (!password.empty()) env.push_back("MYSQL_PWD=" + password);
  return env;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The dump is read under its temporary name and reported under the name it would have had.
utils::Status CheckCompleted(const std::string& partial, const std::string& file) {
  auto completed = DumpCompleted(partial);
  if (!completed.ok()) return completed.status();
  if (*completed) return utils::Status::Ok();
  return utils::Status::Error(utils::Sprintf(
      "%sthe dump tool succeeded but %s does not end with its completion line \"%s\"; the dump is cut short",
      kVerifyFailedText, file, kDumpCompletedLine));
}

// The dump tool has no bound of its own for connecting (MariaDB's refuses --connect-timeout), so
// with the instance's connect time-out set a session of our own, bounded by it, first shows that
// the server answers. A refused login is reported in the wording of the tool's own failure.
utils::Status UnansweredServer(const models::DHost& host, const std::string& dbname) {
  if (host.ConnectTimeout <= 0) return utils::Status::Ok();
  auto probe = sqldriver::GetDbEng("mysql", host.Host, host.User, host.Password, host.Port, "", host.ConnectTimeout);
  if (probe.ok()) return utils::Status::Ok();
  const bool refused = probe.kind() == utils::ErrorKind::kAuth;
  return probe.status().WithMessage(
      utils::Sprintf("备份<%s>失败！%s %s", dbname, refused ? "账号密码错误！" : "IP,端口连接失败！", probe.message()));
}

}  // namespace

std::vector<std::string> MysqlDumpArgs(const models::DHost& host, const std::string& dbname, const std::string& file) {
  std::vector<std::string> args = {"-u", host.User, "-h" + host.Host, "-P" + std::to_string(host.Port)};
  for (const std::string& a : {std::string("--databases"), dbname, std::string("-r"), file}) args.push_back(a);
  return args;
}

DumpOutcome RunMysqlDump(const utils::Context& ctx, const std::string& tool, const models::DHost& host,
                         const std::string& dbname, const std::string& file) {
  std::vector<std::string> args = MysqlDumpArgs(host, dbname, file);
  args.insert(args.begin(), tool);
  return RunDumpTool(ctx, std::move(args), DumpEnvironment(host.Password), dbname, file);
}

std::string KnownDumpFailure(const std::string& dbname, const std::string& output) {
  for (const auto& k : kKnownFailures) {
    for (const char* text : k.texts) {
      if (text && output.find(text) != std::string::npos) return "备份<" + dbname + ">失败！" + k.reason;
    }
  }
  return "";
}

utils::ErrorKind DumpFailureKind(const std::string& output) {
  constexpr std::string_view kMarker = "Got error: ";
  const size_t at = output.find(kMarker);
  if (at == std::string::npos) return utils::ErrorKind::kUnknown;
  int code = 0;
  const char* from = output.data() + at + kMarker.size();
  const auto [end, ec] = std::from_chars(from, output.data() + output.size(), code);
  if (ec != std::errc() || end == from || *end != ':') return utils::ErrorKind::kUnknown;
  switch (code) {
    case 1045: return utils::ErrorKind::kAuth;
    case 1049: return utils::ErrorKind::kNotFound;
    case 2002:
    case 2003:
    case 2013: return utils::ErrorKind::kIo;
    default: return utils::ErrorKind::kUnknown;
  }
}

utils::Result<bool> DumpCompleted(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in || size < 0) return utils::Status::Error(utils::Sprintf("%s cannot be read", file));
  // The completion line carries a date at most; the end of the file holds it.
  const std::streamoff tail = std::min<std::streamoff>(size, 4096);
  std::string end(static_cast<size_t>(tail), '\0');
  in.seekg(size - tail);
  if (!in.read(end.data(), tail)) return utils::Status::Error(utils::Sprintf("%s cannot be read", file));
  const std::string_view text = utils::TrimSpace(end);
  const size_t line = text.rfind('\n');
  return text.substr(line == std::string_view::npos ? 0 : line + 1).starts_with(kDumpCompletedLine);
}

// Opens the partial file for the follower before the tool writes it; the tool truncates and fills
// the same file.
utils::Status AttachFollower(const std::string& partial, GrowingFile* follower) {
  const int made = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (made < 0) return utils::Status::Error(utils::Sprintf("%s cannot be created: %s", partial, ErrnoText(errno)));
  ::close(made);
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Status::Error(utils::Sprintf("%s cannot be opened: %s", partial, ErrnoText(errno)));
  follower->Attach(fd);
  return utils::Status::Ok();
}

// Tells the follower the outcome on every way out; whole only when marked so.
class FollowerOutcome {
 public:
  explicit FollowerOutcome(GrowingFile* follower) : follower_(follower) {}
  ~FollowerOutcome() {
    if (follower_ != nullptr) follower_->Finish(whole_);
  }
  FollowerOutcome(const FollowerOutcome&) = delete;
  FollowerOutcome& operator=(const FollowerOutcome&) = delete;
  void Whole() { whole_ = true; }

 private:
  GrowingFile* follower_;
  bool whole_ = false;
};

utils::Status DumpMysql(const utils::Context& ctx, const models::DHost& host, const std::string& dbname,
                        const std::string& file, bool verify, GrowingFile* follower) {
  FollowerOutcome outcome(follower);
  if (!dbname.empty() && dbname.front() == '-') {
    return utils::Status::Error(utils::Sprintf(
        "备份<%s>失败！the name starts with '-' and the dump tool would read it as an option", dbname));
  }
  if (host.Host.empty()) {
    return utils::Status::Error(utils::Sprintf("备份<%s>失败！instance %s names no host", dbname, host.Name));
  }
  if (utils::Status unanswered = UnansweredServer(host, dbname); !unanswered.ok()) {
    PrintLine(unanswered.message());
    logger::Errorf("dump of %s on instance %s not started: %s", dbname, host.Name, unanswered.message());
    return unanswered;
  }
  const std::string tool = app::GetPaths().DumpDir + "/" + kDumpToolName;
  logger::Infof("dump of %s on instance %s (%s:%d) to %s started", dbname, host.Name, host.Host, host.Port, file);
  const auto started = std::chrono::steady_clock::now();
  // The tool writes under a temporary name: a dump cut short by a crash, a kill or a stop never
  // carries a backup's name, and the next start removes it.
  const std::string partial = proc::PartialName(file);
  proc::Work work(partial);
  std::error_code ec;
  if (follower != nullptr) {
    if (auto st = AttachFollower(partial, follower); !st.ok()) {
      std::filesystem::remove(partial, ec);
      const std::string message = utils::Sprintf("备份<%s>失败！%s", dbname, st.message());
      logger::Errorf("dump of %s on instance %s failed: %s", dbname, host.Name, message);
      return utils::Status::Error(message);
    }
  }
  const DumpOutcome r = RunMysqlDump(ctx, tool, host, dbname, partial);
  if (r.stopped) {
    std::filesystem::remove(partial, ec);
    return utils::Status::Error(kJobEndedText);
  }
  std::string message;
  utils::ErrorKind kind = utils::ErrorKind::kUnknown;
  if (r.ok) {
    const int64_t size = FileSize(partial);
    utils::Status committed =
        size > 0 ? utils::Status::Ok()
                 : utils::Status::Error(utils::Sprintf("the dump tool succeeded but wrote nothing to %s", partial));
    if (committed.ok() && verify) committed = CheckCompleted(partial, file);
    if (committed.ok()) committed = proc::CommitPartial(partial, file);
    if (committed.ok()) {
      outcome.Whole();
      PrintLine("<" + dbname + ">备份成功！");
      logger::Infof("dump of %s finished: %d bytes in %d s", dbname, size,
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
      return utils::Status::Ok();
    }
    message = utils::Sprintf("备份<%s>失败！%s", dbname, committed.message());
  } else if (kind = DumpFailureKind(r.output), message = KnownDumpFailure(dbname, r.output); !message.empty()) {
    PrintLine(message);
  } else {
    message = utils::Sprintf("备份<%s>失败！%s", dbname, r.error);
    const std::string output(utils::TrimSpace(r.output));
    if (!output.empty()) message += ": " + output;
  }
  // What a failed dump leaves is incomplete; it must never pass for a backup.
  std::filesystem::remove(partial, ec);
  logger::Errorf("dump of %s on instance %s failed: %s", dbname, host.Name, message);
  return utils::Status::Error(kind, message);
}

}  // namespace dbutil
