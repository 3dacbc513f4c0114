// kelvarctl backup: the catalogue of backups and where their copies lie.
#include <limits>
#include <ostream>

#include "kelvarconsole/mcservice/backups.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

Json BackupJson(const models::Backup& b) {
  Json copies = Json::array();
  for (const auto& c : b.Copies) copies.push_back(Json{{"place", c.Place}, {"path", c.Path}, {"size", c.Size}});
  return Json{{"id", b.Id},
              {"task_id", b.TaskId},
              {"instance_id", b.DhostId},
              {"database", b.Database},
              {"kind", mcservice::BackupKindName(b.Databasetype)},
              {"time", b.BackupTime},
              {"file", b.File},
              {"size", b.Size},
              {"sha256", b.Sha256},
              {"archive", b.Archive != 0},
              {"encrypted", b.Encrypted != 0},
              {"copies", copies}};
}

// The places of the copies on one line, for the table.
std::string Places(const models::Backup& b) {
  std::string out;
  for (const auto& c : b.Copies) out += (out.empty() ? "" : ",") + c.Place;
  return out;
}

int BackupList(Ctx& ctx, const Parsed& p) {
  models::BackupFilter filter;
  if (p.Has("task")) {
    KELVARCTL_TRY(task, ParseInt(p.Get("task"), "--task", 1, std::numeric_limits<int64_t>::max()));
    filter.task_id = *task;
  }
  if (p.Has("database")) filter.database = p.Get("database");
  auto listed = mcservice::ListBackups(filter);
  if (!listed.ok()) return ctx.Fail(listed.message());
  Json list = Json::array();
  for (const auto& b : *listed) {
    Json j = BackupJson(b);
    if (!ctx.globals.json) j["copies"] = Places(b);
    list.push_back(j);
  }
  Listing(ctx, list, {"id", "task_id", "database", "kind", "time", "file", "size", "copies"});
  return kExitOk;
}

int BackupShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "backup ID"));
  auto b = mcservice::FindBackup(*id);
  if (!b.ok()) return ctx.Fail(b.message());
  Json j = BackupJson(*b);
  if (ctx.globals.json) {
    ctx.Print(j);
    return kExitOk;
  }
  j.erase("copies");
  Show(ctx, j);
  ctx.out << "copies:\n";
  for (const auto& c : b->Copies) ctx.out << "  " << c.Place << "  " << c.Path << "  " << c.Size << " bytes\n";
  return kExitOk;
}

const std::vector<OptionSpec> kBackupListOptions = {
    {"task", "ID", "only the backups of task ID"},
    {"database", "NAME", "only the backups of database NAME"},
};

}  // namespace

const std::vector<Command>& BackupCommands() {
  static const std::vector<Command> kCommands = {
      {"backup", "list", "", "list the backups that have a copy left, newest first", kBackupListOptions, BackupList},
      {"backup", "show", "ID", "show one backup with every copy (kelvarctl backup list shows the IDs)", {}, BackupShow},
  };
  return kCommands;
}

}  // namespace kelvarctl
