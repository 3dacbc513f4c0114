// The engine's side of a backup benchmark: one backup run of a task in a prepared work folder, in
// a child process of its own so that its peak memory is the run's; its wall time and its own share
// of the processor go to a result file.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/store/store.h"
#include "internal/store/task.h"

namespace benchproc {

inline double ProcessorSeconds(const struct rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the child's exit status: 0 for a run that succeeded, 1 for one that failed, 3 when the
// store or the task cannot be read.
inline int BackupChild(const std::string& work_dir, int64_t task_id, const std::string& result_file) {
  logger::SetRunMode("production");
  std::filesystem::current_path(work_dir);
  app::InitEnvIn(work_dir, app::kVersionText);
  if (!models::OpenStore(work_dir + "/" + models::kStoreFileName).ok()) return 3;
  auto task = models::Task::Detail(task_id);
  if (!task.ok()) return 3;
  const auto start = std::chrono::steady_clock::now();
  const utils::Status st = dbutil::ExecDb(utils::Context::Background(), *task, std::chrono::system_clock::now());
  // The engine's own share of the processor (copying the dump to 7zz, starting the disk writes,
  // logging) apart from the tools it ran, so that a gap to the raw tools shows where it lies.
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  std::ofstream(result_file) << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " "
                             << ProcessorSeconds(self) << "\n";
  if (!st.ok()) std::cerr << "backup run failed: " << st.message() << std::endl;
  return st.ok() ? 0 : 1;
}

}  // namespace benchproc
