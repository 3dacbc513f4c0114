// kelvarctl backup: the catalogue of backups and where their copies lie.
#include <limits>
#include <ostream>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/backups.h"
#include "internal/operations/mcservice/restoretests.h"
#include "internal/operations/mcservice/tasks.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// The one JSON shape that list and show both print. ordered_json keeps insertion order, so the
// order of keys here is also the order of the lines that Show writes as text. Archive and
// Encrypted are stored as numbers; comparing them with 0 turns them into booleans.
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
  // The comma goes in front of a place only when something is already there: one copy gives
  // "local", two give "local,ftp:2", and a backup without copies gives an empty string.
  std::string out;
  for (const auto& c : b.Copies) out += (out.empty() ? "" : ",") + c.Place;
  return out;
}

// An option that is not given leaves its filter field at the default, and both together narrow the
// list. A bad --task ends as a usage error before the store is asked; a failed query ends with
// kExitFailed.
int BackupList(Ctx& ctx, const Parsed& p) {
  models::BackupFilter filter;
  if (p.Has("task")) {
    // KELVARCTL_TRY expands to a declaration and a return from this handler, so it needs the
    // braces of the block around it.
    KELVARCTL_TRY(task, ParseInt(p.Get("task"), "--task", 1, std::numeric_limits<int64_t>::max()));
    filter.task_id = *task;
  }
  if (p.Has("database")) filter.database = p.Get("database");
  auto listed = mcservice::ListBackups(filter);
  if (!listed.ok()) return ctx.Fail(listed.message());
  Json list = Json::array();
  for (const auto& b : *listed) {
    Json j = BackupJson(b);
    // Listing prints a value that is not a string as raw JSON, so for the table the array gives
    // way to the joined places. With --json the array stays.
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
  // Both reads are done before anything is printed, so a failure here leaves standard output
  // empty.
  auto tests = mcservice::RestoreTestReports({0, *id});
  if (!tests.ok()) return ctx.Fail(tests.message());
  Json j = BackupJson(*b);
  if (ctx.globals.json) {
    Json reports = Json::array();
    for (const auto& t : *tests) reports.push_back(RestoreTestJson(t));
    j["restore_tests"] = reports;
    ctx.Print(j);
    return kExitOk;
  }
  // Show would print the array as one line of JSON; the text form gives the copies a block of
  // their own below.
  j.erase("copies");
  Show(ctx, j);
  ctx.out << "copies:\n";
  for (const auto& c : b->Copies) ctx.out << "  " << c.Place << "  " << c.Path << "  " << c.Size << " bytes\n";
  ctx.out << "restore tests:" << (tests->empty() ? " none\n" : "\n");
  for (const auto& t : *tests) ctx.out << mcservice::RestoreTestReportText(t);
  return kExitOk;
}

// The engine walks the places of one task or of every backup task and records what the
// catalogue lacks; files that are no backup are listed and left alone. Progress goes to standard
// error as the engine says it.
int BackupScan(Ctx& ctx, const Parsed& p) {
  // 0 means every backup task to RunInEngine, which is why --task accepts nothing below 1.
  int64_t only = 0;
  if (p.Has("task")) {
    KELVARCTL_TRY(task, ParseInt(p.Get("task"), "--task", 1, std::numeric_limits<int64_t>::max()));
    only = *task;
  }
  // The last argument keeps the raw report off standard output; it is parsed and printed here
  // instead.
  auto output = RunInEngine(ctx, ctlchan::MaintenanceKind::kScanCatalogue, only, false);
  if (!output.ok()) return ctx.Fail(output.message());
  // With exceptions off, text that is no JSON gives a discarded value, which is not an object
  // either, so the one check below catches both cases.
  const Json report = Json::parse(*output, nullptr, false);
  if (!report.is_object()) return ctx.Fail("the engine's scan report is not a JSON object");
  if (ctx.globals.json) {
    ctx.Print(report);
  } else {
    for (const auto& f : report["tasks"]) {
      ctx.out << "task " << f["task_id"].get<int64_t>() << " (" << f["task"].get<std::string>() << "): "
              << f["found"].get<int64_t>() << " backup files found, " << f["recorded"].get<int64_t>()
              << " new backups recorded, " << f["copies"].get<int64_t>() << " copies recorded\n";
    }
    if (!report["unplaced"].empty()) ctx.out << "not backups, left alone:\n";
    for (const auto& u : report["unplaced"]) ctx.out << "  " << u.get<std::string>() << "\n";
  }
  // Failures decide the exit status even when other places were scanned well. They go to standard
  // error in both output forms, after the report itself has been printed.
  if (report["failures"].empty()) return kExitOk;
  for (const auto& f : report["failures"]) ctx.err << "kelvarctl: " << f.get<std::string>() << "\n";
  return kExitFailed;
}

const std::vector<OptionSpec> kBackupScanOptions = {
    {"task", "ID", "only the places of task ID (default: every backup task)"},
};

const std::vector<OptionSpec> kBackupListOptions = {
    {"task", "ID", "only the backups of task ID"},
    {"database", "NAME", "only the backups of database NAME"},
};

}  // namespace

const std::vector<Command>& BackupCommands() {
  static const std::vector<Command> kCommands = {
      {"backup", "list", "", "list the backups that have a copy left, newest first", kBackupListOptions, BackupList},
      {"backup", "show", "ID", "show one backup with every copy and its restore tests (kelvarctl backup list shows the IDs)",
       {}, BackupShow},
      {"backup", "scan", "", "rebuild the catalogue from the backup folder and the destinations (the engine walks them)",
       kBackupScanOptions,
       BackupScan},
  };
  return kCommands;
}

}  // namespace kelvarctl
