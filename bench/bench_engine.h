// What the backup benchmarks set up on the engine's side: its work folder, made the current folder,
// and a new store there holding one instance "bench" and a backup task "bench" of its database bench.
#pragma once

#include <cstdint>
#include <filesystem>

#include "internal/base/app/app.h"
#include "internal/base/utils/status.h"
#include "internal/store/bakdata.h"
#include "internal/store/dhost.h"
#include "internal/store/migration.h"
#include "internal/store/settings.h"
#include "internal/store/store.h"
#include "internal/store/task.h"

namespace benchdb {

// Makes `work` and the engine's paths below it, and enters it.
inline void EnterWork(const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  app::InitEnvIn(work.string(), app::kVersionText);
}

// Opens a new store in `work` holding `host` as instance "bench" and a backup task "bench" of the
// database bench into work/store; returns the task's id.
inline utils::Result<int64_t> StoreBenchTask(models::DHost host, const std::filesystem::path& work) {
  if (auto st = models::OpenStore((work / models::kStoreFileName).string()); !st.ok()) return st;
  if (auto st = models::Migration::Install(); !st.ok()) return st;
  host.Name = "bench";
  if (auto id = host.Create(); !id.ok()) return id.status().WithMessage("the instance bench: " + id.message());
  models::Task task;
  task.Name = "bench";
  task.Protocol = models::TaskDataBase;
  task.DhostId = host.Id;
  task.BakData = models::EncodeBakData(models::BackupSelection{{"bench"}, models::BakListedDatabases, {}});
  if (auto id = task.Create(); !id.ok()) return id.status().WithMessage("the task bench: " + id.message());
  if (auto st = models::GSetting::UpdateStorePath((work / "store").string()); !st.ok()) return st;
  return task.Id;
}

}  // namespace benchdb
