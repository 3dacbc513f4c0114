// The queue between finished runs and the notification dispatcher: first in, first out, at most
// 100 messages; pushing into a full queue waits for the dispatcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace notify {

// Keys: "task_type" (1 mail, 2 Slack, 3 webhook), "task_receiver_id", "name", "output",
// "status" ("成功"/"失败"), "task_id", and "content" filled by the dispatcher.
using Message = std::map<std::string, std::variant<int64_t, std::string>>;

inline constexpr size_t kQueueCapacity = 100;

void Push(Message msg);
// Waits for the next message. The taker calls Done once it has finished with it.
Message Pop();
size_t QueueLength();

// One popped message is finished with: delivered, given up or dropped.
void Done();
// Waits until every message pushed so far is finished with; false when the time runs out first.
bool WaitIdle(std::chrono::milliseconds timeout);

}  // namespace notify
