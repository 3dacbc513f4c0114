// Link records between tasks and remote nodes (task_host) or instances (task_data_host, created
// and kept empty); TaskHostDetail, the link with its node, is the element of Task::Hosts.
#pragma once

#include <cstdint>
#include <string>

namespace models {

struct TaskHost {
  int64_t Id = 0;
  int64_t TaskId = 0;
  int64_t HostId = 0;
};

struct TaskHostDetail : TaskHost {
  std::string Name;
  int64_t Port = 0;
  std::string Alias;
};

struct TaskDataHost {
  int64_t Id = 0;
  int64_t TaskId = 0;
  int64_t HostId = 0;
};

struct TaskDataHostDetail : TaskDataHost {
  std::string Name;
  int Port = 0;
};

}  // namespace models
