// The three ways a finished run is announced: mail over SMTP, a Slack incoming webhook and a
// generic webhook. Each Send reads its settings from the store anew, renders its template,
// delivers with retries and reports only through log lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/modules/notify/queue.h"

namespace notify {

inline constexpr int kSendAttempts = 3;
// Waited after every failed attempt.
inline constexpr std::chrono::milliseconds kRetryPause{2000};
inline constexpr int kPostTimeoutSeconds = 30;
inline constexpr const char* kMailSubject = "vesmar-定时任务通知";
inline constexpr const char* kSlackUsername = "vesmar";

// Each takes the message over; retry_pause is kRetryPause outside tests.
struct Mail {
  static void Send(Message msg, std::chrono::milliseconds retry_pause = kRetryPause);
};
struct Slack {
  static void Send(Message msg, std::chrono::milliseconds retry_pause = kRetryPause);
};
struct WebHook {
  static void Send(Message msg, std::chrono::milliseconds retry_pause = kRetryPause);
};

// {"text":"…","username":"vesmar", "channel":"…"} with the content escaped for JSON and then
// "&", "<" and ">" written as entities, as Slack asks.
std::string SlackPayload(const std::string& content, const std::string& channel);

// The pieces of "task_receiver_id", split at commas.
std::vector<std::string> ReceiverIds(const Message& msg);

}  // namespace notify
