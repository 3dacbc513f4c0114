// kelvarctl log: the runs of the tasks.
#include <limits>
#include <ostream>

#include "internal/operations/mcservice/tasklogs.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

const Codes kLogStatus = {{"failed", 0}, {"running", 1}, {"finished", 2}, {"skipped", 3}};

// Without a newline, find returns npos and substr keeps the whole text: "ok\nfile" gives "ok", and
// "ok" stays "ok".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The result comes as its own argument so that the list can pass a shortened text and show the
// whole one.
Json RunJson(const models::TaskLog& l, const std::string& result) {
  return Json{{"id", l.Id},
              {"task", l.TaskId},
              {"name", l.Name},
              {"status", NameOf(kLogStatus, l.Status)},
              {"start", l.StartTime},
              {"end", l.EndTime},
              {"seconds", l.TotalTime},
              {"retries", l.RetryTimes},
              {"result", result}};
}

// Pages count from 1 and a page holds 1 to 100000 runs. JSON output keeps each result whole and
// adds the total with the page and size used; the table cuts each result to its first line so that
// a run stays on one row.
int LogList(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(page, p.Int("page", 1, 1, std::numeric_limits<int>::max()));
  KELVARCTL_TRY(size, p.Int("size", 20, 1, 100000));
  auto logs = mcservice::ListTaskLogs(*page, *size);
  if (!logs.ok()) return ctx.Fail(logs.message());
  Json list = Json::array();
  for (const auto& l : logs->Logs) list.push_back(RunJson(l, ctx.globals.json ? l.Result : FirstLine(l.Result)));
  if (ctx.globals.json) {
    ctx.Print(Json{{"total", logs->Total}, {"page", *page}, {"size", *size}, {"logs", list}});
    return kExitOk;
  }
  Listing(ctx, list, {"id", "task", "name", "status", "start", "end", "seconds", "result"});
  // The first count is the runs on this page, the second the total: with 35 runs, page 2 of size
  // 20 prints "page 2, 15 of 35 runs".
  ctx.out << "page " << *page << ", " << logs->Logs.size() << " of " << logs->Total << " runs\n";
  return kExitOk;
}

// One run with its whole output: every failed attempt, the files made and where they went.
int LogShow(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "run ID"));
  auto run = mcservice::LoadTaskLog(*id);
  if (!run.ok()) return ctx.Fail(run.message());
  Json j = RunJson(*run, run->Result);
  j["host"] = run->Hostname;
  if (ctx.globals.json) {
    ctx.Print(j);
    return kExitOk;
  }
  // In text form the result is taken out of the fields and printed last as a block of its own,
  // since it can span many lines.
  j.erase("result");
  Show(ctx, j);
  // A newline is added when the result has text that does not end in one; an empty result leaves
  // just the "result:" line.
  ctx.out << "result:\n" << run->Result << (run->Result.empty() || run->Result.ends_with('\n') ? "" : "\n");
  return kExitOk;
}

int LogPrune(Ctx& ctx, const Parsed& p) {
  // This must come before words()[0] below, which needs at least one word.
  if (p.words().empty()) return ctx.Usage("missing MONTHS");
  // Any whole number goes to the operation set, whose message tells the range.
  KELVARCTL_TRY(months, ParseInt(p.words()[0], "MONTHS", -1000000, 1000000));
  // The bounds given to ParseInt, a million either way, fit in an int, so the cast loses nothing.
  auto done = mcservice::DeleteTaskLogsOlderThan(static_cast<int>(*months));
  if (!done.ok()) return ctx.Fail(done.message());
  ctx.out << "runs that started " << *months << " months ago or earlier deleted\n";
  return kExitOk;
}


const std::vector<OptionSpec> kLogListOptions = {
    {"page", "N", "page number (default 1)"},
    {"size", "N", "runs per page (default 20)"},
};

}  // namespace

// Built once on the first call from the option list above; the returned reference stays valid
// until the program ends.
const std::vector<Command>& LogCommands() {
  static const std::vector<Command> kCommands = {
      {"log", "list", "", "list the runs, newest first", kLogListOptions, LogList},
      {"log", "show", "ID", "show one run with its whole output (kelvarctl log list shows the IDs)", {}, LogShow},
      {"log", "prune", "MONTHS", "delete the runs that started MONTHS (1-12) months ago or earlier", {}, LogPrune},
  };
  return kCommands;
}

}  // namespace kelvarctl
