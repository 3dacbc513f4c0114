// The notification dispatcher: one background thread for the life of the process that takes
// finished runs from the queue, at most one a second, and hands each to its channel's own thread.
#pragma once

#include <chrono>
#include <functional>

#include "internal/connections/notify/channels.h"
#include "internal/connections/notify/queue.h"

namespace notify {

inline constexpr std::chrono::milliseconds kDispatchInterval{1000};

using Sender = std::function<void(Message)>;

struct Options {
  // Pause after each message leaves the queue, so a burst of runs reaches the servers spread out.
  std::chrono::milliseconds interval = kDispatchInterval;
  // Pause after a failed delivery attempt.
  std::chrono::milliseconds retry_pause = kRetryPause;
  // Channel senders by "task_type" (1 mail, 2 Slack, 3 webhook); an empty one is the real
  // channel. Tests put recorders here.
  Sender mail;
  Sender slack;
  Sender webhook;
};

// Starts the dispatcher; called once at start-up by both programs. Later calls do nothing.
// For each message: a message lacking "task_type", "task_receiver_id", "name", "output" or
// "status" is logged and dropped, and the next one is taken at once; otherwise "content" gets the run's summary, the message is
// logged at debug level and handed to its channel's own thread (types other than 1, 2 and 3 are
// dropped silently); then the dispatcher pauses for the interval.
void Start(Options options = {});

}  // namespace notify
