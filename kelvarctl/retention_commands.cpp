// kelvarctl retention: show and set the global or a task's policy, plan what it would delete now
// (place by place, deleting nothing) and apply it.
#include <ostream>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/retention.h"
#include "kelvarctl/command.h"

namespace kelvarctl {
namespace {

// Shared by show, plan and apply. The set command has its own list, where the same option picks
// the policy that is written.
const std::vector<OptionSpec> kRetentionTaskOptions = {
    {"task", "ID", "the task's policy (default: the global one)"},
};

// keep-last, keep-days and gfs may be combined in one call. RetentionSet refuses off or inherit
// beside any of them, or the two together, since this table does not express such conflicts.
const std::vector<OptionSpec> kRetentionSetOptions = {
    {"task", "ID", "set the task's own policy (default: the global one)"},
    {"keep-last", "N", "keep the N newest backups of each database"},
    {"keep-days", "D", "keep every backup younger than D days"},
    {"gfs", "DAYS,WEEKS,MONTHS", "keep the newest backup of each of so many days, then weeks, then months"},
    {"off", nullptr, "delete nothing (for the task, or globally)"},
    {"inherit", nullptr, "with --task: drop the task's own policy, the global one applies"},
};

// The JSON form of a policy shared by show and plan, so a reader can treat both outputs alike. The
// numbers come with the Describe() text that the plain output prints.
Json PolicyJson(const models::RetentionPolicy& p) {
  return Json{{"keep_last", p.KeepLast},
              {"keep_days", p.KeepDays},
              {"gfs", Json{{"daily", p.Daily}, {"weekly", p.Weekly}, {"monthly", p.Monthly}}},
              {"text", p.Describe()}};
}

// The task of --task, 0 without it.
utils::Result<int64_t> TaskOption(const Parsed& p) { return p.Int("task", 0, 1, INT64_MAX); }

int RetentionShow(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  // Task IDs start at 1 in TaskOption's range, so 0 is free to mean that no task was named and the
  // global policy is wanted.
  if (*task == 0) {
    auto global = mcservice::GetGlobalRetention();
    if (!global.ok()) return ctx.Fail(global.message());
    if (ctx.globals.json) {
      Json j = PolicyJson(*global);
      j["scope"] = "global";
      ctx.Print(j);
    } else {
      ctx.out << "global: " << global->Describe() << "\n";
    }
    return kExitOk;
  }
  // The result carries two things: InForce, the policy that applies, and Own, the task's own
  // policy when it has one. The scope is derived from whether Own is set, not by comparing
  // policies, so an own policy equal to the global one still shows as "task".
  auto r = mcservice::GetTaskRetention(*task);
  if (!r.ok()) return ctx.Fail(r.message());
  if (ctx.globals.json) {
    Json j = PolicyJson(r->InForce);
    j["scope"] = r->Own ? "task" : "global";
    j["task"] = *task;
    j["keep"] = mcservice::KeepText(r->Own);
    ctx.Print(j);
  } else {
    ctx.out << "task " << *task << ": " << r->InForce.Describe()
        << (r->Own ? " (its own policy)" : " (the global policy)") << "\n";
  }
  return kExitOk;
}

// Builds a whole policy and saves it in one call. All conflicts between options are refused first,
// before anything is read or stored. With --off the policy stays as default-constructed; with
// --inherit it is not used at all.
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

  // Stays untouched for --off, which therefore stores the default policy and does not merge with
  // what was in force.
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
      // The starting point is the policy in force, not just an own one. If task 3 follows a global
      // policy with keep-last 7, then --task 3 --keep-days 30 stores an own policy holding both 7
      // and 30, and from then on the task no longer follows the global one.
      policy = r->InForce;
    }
    // The current value is the fallback, so an option that is absent writes back the number
    // already there. An explicit 0 is within the range.
    auto last = p.Int("keep-last", policy.KeepLast, 0, mcservice::kMaxKeepLast);
    if (!last.ok()) return ctx.Usage(last.message());
    auto days = p.Int("keep-days", policy.KeepDays, 0, mcservice::kMaxKeepDays);
    if (!days.ok()) return ctx.Usage(days.message());
    policy.KeepLast = static_cast<int>(*last);
    policy.KeepDays = static_cast<int>(*days);
    if (p.Has("gfs")) {
      // Reuses the parser of the --keep syntax, where a comma separates the parts and a slash
      // separates the three counts. So "7,4,12" is passed on as "gfs=7/4/12". As each comma is
      // replaced, the text cannot bring in a second part such as days=.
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
      // Copies just the three gfs counts; the parsed policy's other fields were not given by the
      // user and would overwrite the merged ones.
      policy.Daily = (*parsed)->Daily;
      policy.Weekly = (*parsed)->Weekly;
      policy.Monthly = (*parsed)->Monthly;
    }
  }
  // An empty optional removes the task's own policy, a filled one stores it. The explicit optional
  // type is needed because the two branches of the conditional must have a common type.
  utils::Status st = *task == 0 ? mcservice::SaveGlobalRetention(policy)
                                : mcservice::SaveTaskRetention(*task, p.Has("inherit")
                                                                          ? std::nullopt
                                                                          : std::optional<models::RetentionPolicy>(policy));
  if (!st.ok()) return ctx.Fail(st.message());
  ctx.out << "保存成功！" << (*task == 0 ? " global: " : utils::Sprintf(" task %d: ", *task))
      << (p.Has("inherit") ? std::string("the global policy applies") : policy.Describe()) << "\n";
  return kExitOk;
}

// What the policy would delete now, as the engine reads the places.
int RetentionPlan(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  // Task 0 is passed through as it is when --task is absent. The output is taken as text and
  // parsed below, so this command does the formatting itself.
  auto output = RunInEngine(ctx, ctlchan::MaintenanceKind::kPlanRetention, *task, false);
  if (!output.ok()) return ctx.Fail(output.message());
  // With exceptions switched off, text that is not JSON gives a discarded value. That is not an
  // array either, so the next check covers both cases.
  Json plans = Json::parse(*output, nullptr, false);
  if (!plans.is_array()) return ctx.Fail("the engine's retention plan is not a JSON array");
  for (Json& plan : plans) {
    auto policy = models::RetentionPolicy::FromJson(plan["policy"].dump());
    if (!policy.ok()) return ctx.Fail("the engine's retention plan: " + policy.message());
    // Swaps the engine's form of the policy for the one that show prints, inside the array that
    // the JSON output prints at the end.
    plan["policy"] = PolicyJson(*policy);
    // JSON mode uses the loop just to rewrite the policies; the array is printed once, after the
    // last task.
    if (ctx.globals.json) continue;
    ctx.out << "task " << plan["task"].get<int64_t>() << " " << plan["name"].get<std::string>() << ": "
            << policy->Describe() << "\n";
    for (const Json& place : plan["places"]) {
      const std::string where = place["place"].get<std::string>();
      // A place with an error has no usable counts, so its reason is printed and the loop goes on
      // with the next place.
      if (const std::string error = place["error"].get<std::string>(); !error.empty()) {
        ctx.out << "  " << where << ": not walked: " << error << "\n";
        continue;
      }
      ctx.out << "  " << where << ": " << place["kept"].get<int64_t>() << " kept, " << place["delete"].size()
              << " to delete\n";
      for (const Json& b : place["delete"]) {
        ctx.out << "    " << b["folder"].get<std::string>() << ":";
        for (const Json& f : b["files"]) ctx.out << " " << f.get<std::string>();
        ctx.out << "\n";
      }
    }
  }
  if (ctx.globals.json) ctx.Print(plans);
  return kExitOk;
}

// Deletes what the plans name, in the engine; one line per backup deleted or failure.
int RetentionApply(Ctx& ctx, const Parsed& p) {
  auto task = TaskOption(p);
  if (!task.ok()) return ctx.Usage(task.message());
  // Unlike the plan, the returned text is not looked at here; just a failure is turned into an
  // exit status.
  auto applied = RunInEngine(ctx, ctlchan::MaintenanceKind::kApplyRetention, *task, true);
  if (!applied.ok()) return ctx.Fail(applied.message());
  return kExitOk;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. It reads the option lists above, which are initialised at start-up, so call it from main
// onwards.
const std::vector<Command>& RetentionCommands() {
  static const std::vector<Command> kCommands = {
      {"retention", "show", "", "show the global policy, or with --task the task's", kRetentionTaskOptions,
       RetentionShow},
      {"retention", "set", "", "change the global policy, or with --task the task's own", kRetentionSetOptions,
       RetentionSet},
      {"retention", "plan", "", "what the policy would delete now, place by place, as the engine reads them (deletes nothing)",
       kRetentionTaskOptions, RetentionPlan},
      {"retention", "apply", "", "have the engine delete what the plan names", kRetentionTaskOptions, RetentionApply},
  };
  return kCommands;
}

}  // namespace kelvarctl
