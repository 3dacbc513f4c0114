/*
 * Backs up PostgreSQL databases and cluster-wide objects by running the server's client tools.
 * PreparePgClient comes first: it connects, picks tools that can read the server and writes the
 * password file. The PgClient it returns must outlive the dumps, because destroying it deletes
 * that file. DumpPostgres and DumpPostgresGlobals both go through RunIntoFile, which fills a
 * partial file and commits it on success or removes it on failure. A dump failure is returned as a
 * status and also printed, unless the job was ended.
 */
#include "internal/engine/dbutil/pg_dump.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/dump_tool.h"
#include "internal/engine/dbutil/printed.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

// The major version of a version number as libpq reads it (150018 is 15). Servers before 10 are
// 0: every client Debian installs reads them.
int MajorOf(int version) { return version >= 100000 ? version / 10000 : 0; }

// The major version a folder below the client root stands for ("15"); 0 for any other folder.
int FolderMajor(const std::string& name) {
  // from_chars stops at the first character that is no digit, so p == end accepts whole numbers
  // alone: "15" gives 15, while "9.6" stops at the dot and "latest" does not parse.
  int major = 0;
  const char* end = name.data() + name.size();
  auto [p, ec] = std::from_chars(name.data(), end, major);
  return ec == std::errc() && p == end && major >= 10 ? major : 0;
}

// A password file line's field: ":" and "\" escaped with a backslash.
std::string PassField(const std::string& text) {
  std::string out;
  // A bare ":" would end the field early and shift the ones after it: "pa:ss" has to be written as
  // "pa\:ss".
  for (char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The tools read no password, host or other setting from the engine's environment: the instance
// says everything.
std::vector<std::string> ToolEnvironment() { return EnvironmentWithout({"PG"}); }

// Creates `path` empty with mode 0600 for a tool to fill (it truncates and keeps the mode).
utils::Status CreatePrivateFile(const std::string& path) {
  // The mode given to open applies only when the file is created, and the umask can narrow it. The
  // fchmod that follows sets 0600 on a file that already existed too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return utils::Status::Io(utils::Sprintf("%s cannot be created: %s", path, std::strerror(errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
  return utils::Status::Ok();
}

utils::ErrorKind ToolFailureKind(const std::string& output) {
  // The kind is read from the tool's English text; a refusal worded differently ends up as
  // kUnknown.
  if (output.find("authentication failed") != std::string::npos) return utils::ErrorKind::kAuth;
  return utils::ErrorKind::kUnknown;
}

// Runs a tool of the client into the partial file of `file`, which becomes `file` once the tool
// succeeded, wrote something and passed `check`. The error opens with `failed`.
utils::Status RunIntoFile(const utils::Context& ctx, std::vector<std::string> argv, const std::string& what,
                          const std::string& partial, const std::string& file, const std::string& failed,
                          const std::function<utils::Status()>& check) {
  std::error_code ec;
  // The file must exist with its private mode before the tool starts, or the tool would create it
  // with the default permissions.
  if (auto st = CreatePrivateFile(partial); !st.ok()) return st.WithMessage(failed + st.message());
  const DumpOutcome r = RunDumpTool(ctx, std::move(argv), ToolEnvironment(), what, partial);
  // Tested before r.ok, so a stopped job is not reported as a failed dump. The text goes out
  // without the `failed` prefix because the callers compare the message with kJobEndedText.
  if (r.stopped) {
    fs::remove(partial, ec);
    return utils::Status::Error(kJobEndedText);
  }
  utils::Status st;
  if (!r.ok) {
    std::string message = failed + r.error;
    const std::string output(utils::TrimSpace(r.output));
    if (!output.empty()) message += ": " + output;
    st = utils::Status::Error(ToolFailureKind(r.output), message);
  } else if (fs::file_size(partial, ec) == 0 || ec) {
    // Also reached when the size cannot be read: file_size then sets ec and returns a huge value,
    // which the comparison with 0 alone would let pass.
    st = utils::Status::Error(failed + utils::Sprintf("the tool succeeded but wrote nothing to %s", partial));
  } else if (check) {
    // Runs before the commit, so the check has to read the partial name and a file that fails it
    // never gets the final one. An empty function skips this step.
    st = check();
  }
  // A failed commit lands in st as well, so the cleanup below covers it.
  if (st.ok()) st = proc::CommitPartial(partial, file);
  // What a failed dump leaves is incomplete; it must never pass for a backup.
  if (!st.ok()) fs::remove(partial, ec);
  return st;
}

}  // namespace

utils::Result<std::string> PgClientFolder(const std::string& root, int server_version,
                                          const std::string& server_version_text) {
  const int needed = MajorOf(server_version);
  int newest = 0;
  fs::path newest_bin;
  std::error_code ec;
  // With the error_code overloads a missing or unreadable root ends the loop without an exception,
  // which leaves newest at 0 if nothing was found before.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const int major = FolderMajor(it->path().filename().string());
    // Folders that are no version count as 0 and drop out here, since newest starts at 0. A folder
    // without pg_dump is passed over, so an incomplete 17 does not hide a usable 15.
    if (major <= newest || !fs::is_regular_file(it->path() / "bin" / "pg_dump")) continue;
    newest = major;
    newest_bin = it->path() / "bin";
  }
  // The newest client reads every older server.
  if (newest > 0 && newest >= needed) return newest_bin.string();
  // Covers both no client at all and one that is too old: with 14 installed and a server at
  // 150018, needed is 15 and newest is 14.
  return utils::Status::NotFound(utils::Sprintf(
      "the PostgreSQL server runs version %s, newer than every installed pg_dump (newest found: %s under %s); "
      "install the client tools of version %d or later",
      server_version_text, newest == 0 ? std::string("none") : std::to_string(newest), root, needed));
}

utils::Result<std::unique_ptr<PgPassFile>> PgPassFile::Create(const std::string& parent,
                                                              const sqldriver::PgTarget& target) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string folder = (base / "morvik-pgpass-XXXXXX").string();
  // mkdtemp replaces the six X in place, hence the writable string, and creates the folder with
  // mode 0700.
  if (::mkdtemp(folder.data()) == nullptr) {
    return utils::Status::Io(utils::Sprintf("the private folder %s for the password file cannot be made: %s", folder,
                                            std::strerror(errno)));
  }
  // The object owns the folder before the file is opened, so each early return below runs the
  // destructor and takes the folder away again.
  std::unique_ptr<PgPassFile> f(new PgPassFile());
  f->folder_ = folder;
  f->path_ = folder + "/pgpass";
  // O_EXCL refuses a name that already exists, even a symbolic link. libpq ignores a password file
  // that group or others can access, so 0600 is required for the tools to use it.
  const int fd = ::open(f->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return utils::Status::Io(
        utils::Sprintf("the password file %s cannot be created: %s", f->path_, std::strerror(errno)));
  }
  // Any database: pg_dumpall goes from one to the next.
  const std::string line = utils::Sprintf("%s:%d:*:%s:%s\n", PassField(target.host), target.port,
                                          PassField(target.user), PassField(target.password));
  // A short write counts as a failure; a cut-off password would otherwise surface later as a
  // refused login.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return utils::Status::Io(utils::Sprintf("the password file %s cannot be written", f->path_));
  return f;
}

PgPassFile::~PgPassFile() {
  // The error_code form keeps the destructor from throwing. A failure is logged because the
  // password then stays on disk.
  std::error_code ec;
  fs::remove_all(folder_, ec);
  if (ec) logger::Errorf("the password file folder %s cannot be removed: %s", folder_, ec.message());
}

utils::Result<PgClient> PreparePgClient(const models::DHost& host, const std::string& client_root,
                                        const std::string& secrets_parent) {
  const std::string label = utils::Sprintf("PostgreSQL 实例 %s 无法备份：", host.Name);
  // The "postgres" database serves just for this connection and the version query; each tool run
  // sets its own.
  auto target = sqldriver::PgTargetOf(host, "postgres");
  if (!target.ok()) return target.status().WithMessage(label + target.message());
  auto conn = sqldriver::OpenPostgres(*target);
  if (!conn.ok()) {
    // A refused login gets the text about a wrong account or password, and other connection errors
    // the one about address and port.
    const bool refused = conn.kind() == utils::ErrorKind::kAuth;
    return conn.status().WithMessage(label + (refused ? "账号密码错误！" : "IP,端口连接失败！") + conn.message());
  }
  auto bin = PgClientFolder(client_root, (*conn)->ServerVersion(), (*conn)->ServerVersionText());
  if (!bin.ok()) return bin.status().WithMessage(label + bin.message());
  // Made last, so a failed login or a missing client leaves no password on disk.
  auto passfile = PgPassFile::Create(secrets_parent, *target);
  if (!passfile.ok()) return passfile.status().WithMessage(label + passfile.message());
  return PgClient{*target, *bin, std::move(*passfile)};
}

std::vector<std::string> PgDumpArgs(const PgClient& client, const std::string& dbname, const std::string& file) {
  // Works on a copy, so the shared client keeps its target and can serve the next database.
  sqldriver::PgTarget t = client.target;
  t.database = dbname;
  return {"-Fc", "-f", file, "-d", sqldriver::Conninfo(t, client.passfile->path())};
}

utils::Status DumpPostgres(const utils::Context& ctx, const PgClient& client, const std::string& dbname,
                           const std::string& file, bool verify) {
  const std::string failed = utils::Sprintf("备份<%s>失败！", dbname);
  const std::string partial = proc::PartialName(file);
  // pg_dump is pointed at the partial name; `file` appears only through the commit in RunIntoFile.
  std::vector<std::string> argv = PgDumpArgs(client, dbname, partial);
  argv.insert(argv.begin(), client.bin + "/pg_dump");
  logger::Infof("dump of %s on PostgreSQL server %s:%d to %s started", dbname, client.target.host, client.target.port,
                file);
  const auto started = std::chrono::steady_clock::now();
  proc::Work work(partial);
  // Capturing by reference is fine because RunIntoFile calls this before it returns, while the
  // locals still exist.
  auto check = [&]() -> utils::Status {
    if (!verify) return utils::Status::Ok();
    // --list reads the archive's table of contents and restores nothing, so it needs no
    // connection. It does not read through the table data.
    const DumpOutcome listed = RunDumpTool(ctx, {client.bin + "/pg_restore", "--list", partial}, ToolEnvironment(),
                                           dbname, "");
    if (listed.ok) return utils::Status::Ok();
    if (listed.stopped) return utils::Status::Error(kJobEndedText);
    // Names the final file although the partial one was read, since RunIntoFile deletes the
    // partial file after this error.
    return utils::Status::Error(utils::Sprintf("%s%spg_restore --list cannot read %s: %s %s", failed, kVerifyFailedText,
                                               file, listed.error, utils::TrimSpace(listed.output)));
  };
  utils::Status st = RunIntoFile(ctx, std::move(argv), dbname, partial, file, failed, check);
  if (!st.ok()) {
    // An ended job is recognised by its exact message. It prints no failure line but is still
    // logged below.
    if (st.message() != kJobEndedText) PrintLine(st.message());
    logger::Errorf("dump of %s on PostgreSQL server %s:%d failed: %s", dbname, client.target.host, client.target.port,
                   st.message());
    return st;
  }
  PrintLine("<" + dbname + ">备份成功！");
  logger::Infof("dump of %s finished: %d bytes in %d s", dbname, fs::file_size(file),
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  return st;
}

utils::Status DumpPostgresGlobals(const utils::Context& ctx, const PgClient& client, const std::string& file) {
  const std::string partial = proc::PartialName(file);
  proc::Work work(partial);
  sqldriver::PgTarget t = client.target;
  t.database = "postgres";
  // No check is passed: pg_dumpall writes SQL text, which pg_restore cannot list. The empty-file
  // test in RunIntoFile still applies.
  utils::Status st = RunIntoFile(ctx,
                                 {client.bin + "/pg_dumpall", "--globals-only", "-f", partial, "-d",
                                  sqldriver::Conninfo(t, client.passfile->path())},
                                 "roles and tablespaces", partial, file, "备份<" + std::string(kPgGlobalsName) + ">失败！",
                                 nullptr);
  if (st.ok()) {
    PrintLine("<" + std::string(kPgGlobalsName) + ">备份成功！");
  } else if (st.message() != kJobEndedText) {
    PrintLine(st.message());
  }
  return st;
}

}  // namespace dbutil
