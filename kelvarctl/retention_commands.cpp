// kelvarctl retention: show and set the global or a task's policy, plan what it would delete now
// (place by place, deleting nothing) and apply it.
#include <chrono>
#include <ostream>

#include "internal/base/utils/format.h"
#include "internal/engine/retention/policy.h"
#include "internal/engine/retention/retention.h"
#include "internal/operations/mcservice/retention.h"
#include "internal/operations/mcservice/retention_plans.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

const std::vector<OptionSpec> kRetentionTaskOptions = {
    {"task", "ID", "the task's policy (default: the global one)"},
};

const std::vector<OptionSpec> kRetentionSetOptions = {
    {"task", "ID", "set the task's own policy (default: the global one)"},
    {"keep-last", "N", "keep the N newest backups of each database"},
    {"keep-days", "D", "keep every backup younger than D days"},
    {"gfs", "DAYS,WEEKS,MONTHS", "keep the newest backup of each of so many days, then weeks, then months"},
    {"off", nullptr, "delete nothing (for the task, or globally)"},
    {"inherit", nullptr, "with --task: drop the task's own policy, the global one applies"},
};

Json PolicyJson(const models::RetentionPolicy& p) {
  return Json{{"keep_last", p.KeepLast},
              {"keep_days", p.KeepDays},
              {"gfs", Json{{"daily", p.Daily}, {"weekly", p.Weekly}, {"monthly", p.Monthly}}},
              {"text", retention::Describe(p)}};
}

// The task of --task, 0 without it.
utils::Result<int64_t> TaskOption(const Parsed& p) { return p.Int("task", 0, 1, INT64_MAX); }

int RetentionShow(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  if (*task == 0) {
    auto global = mcservice::GetGlobalRetention();
    if (!global.ok()) return ctx.Fail(global.message());
    if (ctx.globals.json) {
      Json j = PolicyJson(*global);
      j["scope"] = "global";
      ctx.Print(j);
    } else {
      ctx.out << "global: " << retention::Describe(*global) << "\n";
    }
    return kExitOk;
  }
  auto r = mcservice::GetTaskRetention(*task);
  if (!r.ok()) return ctx.Fail(r.message());
  if (ctx.globals.json) {
    Json j = PolicyJson(r->InForce);
    j["scope"] = r->Own ? "task" : "global";
    j["task"] = *task;
    j["keep"] = mcservice::KeepText(r->Own);
    ctx.Print(j);
  } else {
    ctx.out << "task " << *task << ": " << retention::Describe(r->InForce)
        << (r->Own ? " (its own policy)" : " (the global policy)") << "\n";
  }
  return kExitOk;
}

int RetentionSet(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  const bool changes = p.Has("keep-last") || p.Has("keep-days") || p.Has("gfs");
  if ((p.Has("off") || p.Has("inherit")) && changes) return ctx.Usage("--off and --inherit take no other option");
  if (p.Has("off") && p.Has("inherit")) return ctx.Usage("give either --off or --inherit");
  if (p.Has("inherit") && *task == 0) return ctx.Usage("--inherit needs --task");
  if (!changes && !p.Has("off") && !p.Has("inherit")) {
    return ctx.Usage("give --keep-last, --keep-days, --gfs, --off or --inherit");
  }

  models::RetentionPolicy policy;
  if (changes) {
    // The options given change the policy in force; the others stay as they are.
    if (*task == 0) {
      auto global = mcservice::GetGlobalRetention();
      if (!global.ok()) return ctx.Fail(global.message());
      policy = *global;
    } else {
      auto r = mcservice::GetTaskRetention(*task);
      if (!r.ok()) return ctx.Fail(r.message());
      policy = r->InForce;
    }
    auto last = p.Int("keep-last", policy.KeepLast, 0, mcservice::kMaxKeepLast);
    if (!last.ok()) return ctx.Usage(last.message());
    auto days = p.Int("keep-days", policy.KeepDays, 0, mcservice::kMaxKeepDays);
    if (!days.ok()) return ctx.Usage(days.message());
    policy.KeepLast = static_cast<int>(*last);
    policy.KeepDays = static_cast<int>(*days);
    if (p.Has("gfs")) {
      const auto parsed = mcservice::ParseKeep("gfs=" + [&] {
        std::string g = p.Get("gfs");
        for (char& c : g)
          if (c == ',') c = '/';
        return g;
      }());
      if (!parsed.ok()) {
        return ctx.Usage(utils::Sprintf("--gfs takes DAYS,WEEKS,MONTHS, three numbers 0 to %d, not \"%s\"",
                                         mcservice::kMaxGfs, p.Get("gfs")));
      }
      policy.Daily = (*parsed)->Daily;
      policy.Weekly = (*parsed)->Weekly;
      policy.Monthly = (*parsed)->Monthly;
    }
  }
  utils::Status st = *task == 0 ? mcservice::SaveGlobalRetention(policy)
                                : mcservice::SaveTaskRetention(*task, p.Has("inherit")
                                                                          ? std::nullopt
                                                                          : std::optional<models::RetentionPolicy>(policy));
  if (!st.ok()) return ctx.Fail(st.message());
  ctx.out << "保存成功！" << (*task == 0 ? " global: " : utils::Sprintf(" task %d: ", *task))
      << (p.Has("inherit") ? std::string("the global policy applies") : retention::Describe(policy)) << "\n";
  return kExitOk;
}

int RetentionPlan(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  auto plans = mcservice::RetentionPlans(*task, std::chrono::system_clock::now());
  if (!plans.ok()) return ctx.Fail(plans.message());
  Json all = Json::array();
  for (const auto& plan : *plans) {
    Json places = Json::array();
    if (!ctx.globals.json) ctx.out << "task " << plan.TaskId << " " << plan.TaskName << ": " << retention::Describe(plan.Policy) << "\n";
    for (const auto& place : plan.Places) {
      Json doomed = Json::array();
      for (const auto& b : place.Doomed) {
        doomed.push_back(Json{{"folder", b.Folder}, {"database", b.Db}, {"stamp", b.Stamp}, {"files", b.Files}});
      }
      places.push_back(Json{{"place", place.Where->Label()},
                            {"error", place.Error},
                            {"kept", place.Kept.size()},
                            {"delete", doomed}});
      if (ctx.globals.json) continue;
      if (!place.Error.empty()) {
        ctx.out << "  " << place.Where->Label() << ": not walked: " << place.Error << "\n";
        continue;
      }
      ctx.out << "  " << place.Where->Label() << ": " << place.Kept.size() << " kept, " << place.Doomed.size()
          << " to delete\n";
      for (const auto& b : place.Doomed) {
        ctx.out << "    " << b.Folder << ":";
        for (const auto& f : b.Files) ctx.out << " " << f;
        ctx.out << "\n";
      }
    }
    all.push_back(Json{{"task", plan.TaskId}, {"name", plan.TaskName}, {"policy", PolicyJson(plan.Policy)},
                       {"places", places}});
  }
  if (ctx.globals.json) ctx.Print(all);
  return kExitOk;
}

int RetentionApply(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  auto plans = mcservice::RetentionPlans(*task, std::chrono::system_clock::now());
  if (!plans.ok()) return ctx.Fail(plans.message());
  int failures = 0;
  for (const auto& plan : *plans) {
    const retention::Applied done = retention::Apply(plan);
    failures += done.Failures;
    ctx.out << "task " << plan.TaskId << " " << plan.TaskName << ": "
        << (done.Lines.empty() ? "nothing to delete" : retention::Describe(plan.Policy)) << "\n";
    for (const auto& line : done.Lines) ctx.out << "  " << line << "\n";
  }
  if (failures > 0) return ctx.Fail(utils::Sprintf("retention: %d failure(s), see above", failures));
  return kExitOk;
}

}  // namespace

const std::vector<Command>& RetentionCommands() {
  static const std::vector<Command> kCommands = {
      {"retention", "show", "", "show the global policy, or with --task the task's", kRetentionTaskOptions,
       RetentionShow},
      {"retention", "set", "", "change the global policy, or with --task the task's own", kRetentionSetOptions,
       RetentionSet},
      {"retention", "plan", "", "what the policy would delete now, place by place (deletes nothing)",
       kRetentionTaskOptions, RetentionPlan},
      {"retention", "apply", "", "delete what the plan names", kRetentionTaskOptions, RetentionApply},
  };
  return kCommands;
}

}  // namespace kelvarctl
