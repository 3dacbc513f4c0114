// A second program writing to a store, for the tests that share one file between processes the
// way the engine and the console do: it installs the schema, stores an instance with a password,
// then writes tasks and task logs from several threads and reports every failed write.
//
// store_writer <store file> <tag> <count> <threads>; exit status 0 when every write landed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/store/dhost.h"
#include "internal/store/migration.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"

namespace {

std::atomic<int> g_failures{0};

void Fail(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "store_writer: %s: %s\n", what.c_str(), message.c_str());
  ++g_failures;
}

void Write(const std::string& tag, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    models::Task task;
    task.Name = tag + "-" + std::to_string(i);
    task.Spec = "0 * * * * *";
    task.Protocol = models::TaskDataBase;
    task.Status = models::Enabled;
    auto id = task.Create();
    if (!id.ok()) {
      Fail("create task " + task.Name, id.message());
      continue;
    }
    models::TaskLog log;
    log.TaskId = task.Id;
    log.Name = task.Name;
    log.Protocol = task.Protocol;
    auto log_id = log.Create();
    if (!log_id.ok()) {
      Fail("create log of " + task.Name, log_id.message());
      continue;
    }
    auto n = log.Update(*log_id, {{"status", int64_t{models::TaskLogFinish}}, {"result", std::string("done")}});
    if (!n.ok() || *n != 1) Fail("update log of " + task.Name, n.ok() ? "no row updated" : n.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: store_writer <store file> <tag> <count> <threads>\n");
    return 2;
  }
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  if (auto st = models::OpenStore(argv[1]); !st.ok()) {
    Fail("open", st.message());
    return 1;
  }
  if (auto st = models::Migration::Install(); !st.ok()) Fail("install", st.message());
  models::DHost host;
  host.Name = tag;
  host.Password = "pw-" + tag;
  if (auto id = host.Create(); !id.ok()) Fail("create instance " + tag, id.message());

  std::vector<std::thread> workers;
  const int per = count / threads;
  for (int t = 0; t < threads; ++t) workers.emplace_back(Write, tag, t * per, t == threads - 1 ? count - t * per : per);
  for (auto& w : workers) w.join();
  return g_failures == 0 ? 0 : 1;
}
