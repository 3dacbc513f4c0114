// kelvarctl restore: a catalogued backup restored by the engine, followed with its progress on
// standard error until it ends; and the status and cancel of a restore run.
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <ostream>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/backups.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/restores.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

using Steady = std::chrono::steady_clock;

// Between two progress lines on a pipe or file; a terminal's line is redrawn at every poll.
constexpr auto kProgressLineEvery = std::chrono::seconds(5);

Json StateJson(int64_t run_id, const ctlchan::RestoreState& s) {
  return Json{{"run", run_id},   {"state", ctlchan::RestorePhaseName(s.state)},
              {"step", s.step},  {"done", s.done},
              {"total", s.total}, {"rate", s.rate},
              {"task_id", s.task_id}, {"message", s.message},
              {"output", s.output}};
}

// The end of a restore as the exit status says it: 0 when it succeeded, 1 with the reason.
int Ended(Ctx& ctx, int64_t run_id, const ctlchan::RestoreState& s) {
  if (ctx.globals.json) {
    ctx.Print(StateJson(run_id, s));
  } else if (!s.output.empty()) {
    ctx.out << s.output << "\n";
  }
  if (s.state == ctlchan::RestoreState::Phase::kSucceeded) return kExitOk;
  ctx.err << "kelvarctl: restore run " << run_id << " " << ctlchan::RestorePhaseName(s.state)
          << (s.message.empty() ? "" : ": " + s.message) << "\n";
  return kExitFailed;
}

int Restore(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(id, IdArg(p, 0, "backup ID"));
  auto backup = mcservice::FindBackup(*id);
  if (!backup.ok()) return ctx.Fail(backup.message());
  ctlchan::RestoreOrder order;
  if (p.Has("from")) {
    order.from = p.Get("from");
    std::string places;
    bool known = false;
    for (const auto& c : backup->Copies) {
      known = known || c.Place == order.from;
      places += (places.empty() ? "" : ", ") + c.Place;
    }
    if (!known) return ctx.Usage(utils::Sprintf("backup %d has no copy at \"%s\" (its copies: %s)", *id, order.from, places));
  }
  if (p.Has("instance")) {
    KELVARCTL_TRY(instance, ParseInt(p.Get("instance"), "--instance", 1, std::numeric_limits<int64_t>::max()));
    order.instance_id = *instance;
  }
  order.database = p.Get("database");
  order.replace = p.Has("replace");
  order.password_given = SecretSource::Given(p, "password");
  auto password = ctx.secrets.Read(p, "password", "archive password");
  if (!password.ok()) return ctx.Usage(password.message());
  order.password = *password;

  const std::string address = ctx.EngineAddress();
  auto run = mcservice::StartRestore(address, *id, order);
  explicit_bzero(order.password.data(), order.password.size());
  if (!run.ok()) return ctx.Fail(run.message());
  ctx.err << "restore run " << *run << " started (kelvarctl restore cancel " << *run << " stops it)\n";
  if (p.Has("detach")) {
    if (ctx.globals.json) ctx.Print(Json{{"run", *run}});
    else ctx.out << *run << "\n";
    return kExitOk;
  }

  const bool terminal = &ctx.err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  std::string last_step;
  Steady::time_point last_line{};
  auto ended = mcservice::FollowRestore(address, *run, [&](const ctlchan::RestoreState& s) {
    if (s.finished()) {
      if (terminal) ctx.err << "\n";
      return;
    }
    const auto now = Steady::now();
    if (terminal) {
      ctx.err << "\r\033[K" << mcservice::RestoreProgressText(s) << std::flush;
    } else if (s.step != last_step || now - last_line >= kProgressLineEvery) {
      ctx.err << mcservice::RestoreProgressText(s) << "\n";
      last_line = now;
    }
    last_step = s.step;
  });
  if (!ended.ok()) {
    return ctx.Fail(utils::Sprintf("restore run %d can no longer be followed: %s (it goes on in the engine; "
                                   "kelvarctl restore status %d shows it)", *run, ended.message(), *run));
  }
  return Ended(ctx, *run, *ended);
}

int RestoreStatus(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(run, IdArg(p, 0, "restore run ID"));
  auto state = mcservice::ReadRestore(ctx.EngineAddress(), *run);
  if (!state.ok()) return ctx.Fail(state.message());
  if (!state->finished()) {
    if (ctx.globals.json) ctx.Print(StateJson(*run, *state));
    else ctx.out << "running: " << mcservice::RestoreProgressText(*state) << "\n";
    return kExitOk;
  }
  return Ended(ctx, *run, *state);
}

int RestoreCancel(Ctx& ctx, const Parsed& p) {
  KELVARCTL_TRY(run, IdArg(p, 0, "restore run ID"));
  if (auto st = mcservice::CancelRestore(ctx.EngineAddress(), *run); !st.ok()) return ctx.Fail(st.message());
  return Done(ctx, "restore run", *run, "cancelled");
}

const std::vector<OptionSpec> kRestoreOptions = {
    {"from", "PLACE", "the copy to restore from: local, ftp:ID, share:ID or qiniu:ID (default: the local copy, "
                      "then the destinations)"},
    {"instance", "ID", "restore into this instance (default: the backup's own)"},
    {"database", "NAME", "restore into this database (default: the backup's own name)"},
    {"replace", nullptr, "drop and restore a target database that holds tables"},
    {"password", nullptr, "ask for the archive password (default: the storage settings' password)"},
    {"password-stdin", nullptr, "read the archive password from standard input"},
    {"detach", nullptr, "print the run ID once the restore has started, without following it"},
};

}  // namespace

const std::vector<Command>& RestoreCommands() {
  static const std::vector<Command> kCommands = {
      {"restore", "", "ID", "restore backup ID through the engine, printing its progress, until it ends",
       kRestoreOptions, Restore},
      {"restore", "status", "RUN", "where restore run RUN stands, or how it ended", {}, RestoreStatus},
      {"restore", "cancel", "RUN", "cancel restore run RUN; what it created is removed", {}, RestoreCancel},
  };
  return kCommands;
}

}  // namespace kelvarctl
