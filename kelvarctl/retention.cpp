#include "kelvarctl/retention.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>

#include "internal/modules/utils/format.h"
#include "internal/retention/policy.h"
#include "internal/retention/retention.h"
#include "kelvarconsole/mcservice/retention.h"
#include "kelvarconsole/mcservice/retention_plans.h"
#include "kelvarctl/ctl.h"

namespace kelvarctl {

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

namespace {

using Json = nlohmann::ordered_json;

int Usage(std::ostream& err, const std::string& why) {
  err << "kelvarctl: " << why << " (kelvarctl --help shows the commands)\n";
  return kExitUsage;
}

int Fail(std::ostream& err, const std::string& message) {
  err << message << "\n";
  return kExitFailed;
}

void Print(std::ostream& out, const Json& j) { out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

Json PolicyJson(const models::RetentionPolicy& p) {
  return Json{{"keep_last", p.KeepLast},
              {"keep_days", p.KeepDays},
              {"gfs", Json{{"daily", p.Daily}, {"weekly", p.Weekly}, {"monthly", p.Monthly}}},
              {"text", retention::Describe(p)}};
}

// The task of --task, 0 without it.
utils::Result<int64_t> TaskOption(const Parsed& p) { return p.Int("task", 0, 1, INT64_MAX); }

}  // namespace

int RetentionShow(const Parsed& p, bool json, std::ostream& out, std::ostream& err) {
  auto task = TaskOption(p);
  if (!task.ok()) return Usage(err, task.message());
  if (*task == 0) {
    auto global = mcservice::GetGlobalRetention();
    if (!global.ok()) return Fail(err, global.message());
    if (json) {
      Json j = PolicyJson(*global);
      j["scope"] = "global";
      Print(out, j);
    } else {
      out << "global: " << retention::Describe(*global) << "\n";
    }
    return kExitOk;
  }
  auto r = mcservice::GetTaskRetention(*task);
  if (!r.ok()) return Fail(err, r.message());
  if (json) {
    Json j = PolicyJson(r->InForce);
    j["scope"] = r->Own ? "task" : "global";
    j["task"] = *task;
    j["keep"] = mcservice::KeepText(r->Own);
    Print(out, j);
  } else {
    out << "task " << *task << ": " << retention::Describe(r->InForce)
        << (r->Own ? " (its own policy)" : " (the global policy)") << "\n";
  }
  return kExitOk;
}

int RetentionSet(const Parsed& p, std::ostream& out, std::ostream& err) {
  auto task = TaskOption(p);
  if (!task.ok()) return Usage(err, task.message());
  const bool changes = p.Has("keep-last") || p.Has("keep-days") || p.Has("gfs");
  if ((p.Has("off") || p.Has("inherit")) && changes) return Usage(err, "--off and --inherit take no other option");
  if (p.Has("off") && p.Has("inherit")) return Usage(err, "give either --off or --inherit");
  if (p.Has("inherit") && *task == 0) return Usage(err, "--inherit needs --task");
  if (!changes && !p.Has("off") && !p.Has("inherit")) {
    return Usage(err, "give --keep-last, --keep-days, --gfs, --off or --inherit");
  }

  models::RetentionPolicy policy;
  if (changes) {
    // The options given change the policy in force; the others stay as they are.
    if (*task == 0) {
      auto global = mcservice::GetGlobalRetention();
      if (!global.ok()) return Fail(err, global.message());
      policy = *global;
    } else {
      auto r = mcservice::GetTaskRetention(*task);
      if (!r.ok()) return Fail(err, r.message());
      policy = r->InForce;
    }
    auto last = p.Int("keep-last", policy.KeepLast, 0, mcservice::kMaxKeepLast);
    if (!last.ok()) return Usage(err, last.message());
    auto days = p.Int("keep-days", policy.KeepDays, 0, mcservice::kMaxKeepDays);
    if (!days.ok()) return Usage(err, days.message());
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
        return Usage(err, utils::Sprintf("--gfs takes DAYS,WEEKS,MONTHS, three numbers 0 to %d, not \"%s\"",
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
  if (!st.ok()) return Fail(err, st.message());
  out << "保存成功！" << (*task == 0 ? " global: " : utils::Sprintf(" task %d: ", *task))
      << (p.Has("inherit") ? std::string("the global policy applies") : retention::Describe(policy)) << "\n";
  return kExitOk;
}

int RetentionPlan(const Parsed& p, bool json, std::ostream& out, std::ostream& err) {
  auto task = TaskOption(p);
  if (!task.ok()) return Usage(err, task.message());
  auto plans = mcservice::RetentionPlans(*task, std::chrono::system_clock::now());
  if (!plans.ok()) return Fail(err, plans.message());
  Json all = Json::array();
  for (const auto& plan : *plans) {
    Json places = Json::array();
    if (!json) out << "task " << plan.TaskId << " " << plan.TaskName << ": " << retention::Describe(plan.Policy) << "\n";
    for (const auto& place : plan.Places) {
      Json doomed = Json::array();
      for (const auto& b : place.Doomed) {
        doomed.push_back(Json{{"folder", b.Folder}, {"database", b.Db}, {"stamp", b.Stamp}, {"files", b.Files}});
      }
      places.push_back(Json{{"place", place.Where->Label()},
                            {"error", place.Error},
                            {"kept", place.Kept.size()},
                            {"delete", doomed}});
      if (json) continue;
      if (!place.Error.empty()) {
        out << "  " << place.Where->Label() << ": not walked: " << place.Error << "\n";
        continue;
      }
      out << "  " << place.Where->Label() << ": " << place.Kept.size() << " kept, " << place.Doomed.size()
          << " to delete\n";
      for (const auto& b : place.Doomed) {
        out << "    " << b.Folder << ":";
        for (const auto& f : b.Files) out << " " << f;
        out << "\n";
      }
    }
    all.push_back(Json{{"task", plan.TaskId}, {"name", plan.TaskName}, {"policy", PolicyJson(plan.Policy)},
                       {"places", places}});
  }
  if (json) Print(out, all);
  return kExitOk;
}

int RetentionApply(const Parsed& p, std::ostream& out, std::ostream& err) {
  auto task = TaskOption(p);
  if (!task.ok()) return Usage(err, task.message());
  auto plans = mcservice::RetentionPlans(*task, std::chrono::system_clock::now());
  if (!plans.ok()) return Fail(err, plans.message());
  int failures = 0;
  for (const auto& plan : *plans) {
    const retention::Applied done = retention::Apply(plan);
    failures += done.Failures;
    out << "task " << plan.TaskId << " " << plan.TaskName << ": "
        << (done.Lines.empty() ? "nothing to delete" : retention::Describe(plan.Policy)) << "\n";
    for (const auto& line : done.Lines) out << "  " << line << "\n";
  }
  if (failures > 0) return Fail(err, utils::Sprintf("retention: %d failure(s), see above", failures));
  return kExitOk;
}

}  // namespace kelvarctl
