// The three ways a finished run is announced: mail over SMTP, a Slack incoming webhook and a
// generic webhook. Each Send reads its settings from the store anew, renders its template,
// delivers with retries and reports only through log lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/connections/notify/queue.h"

namespace notify {

inline constexpr int kSendAttempts = 3;
// Waited after every failed attempt.
inline constexpr std::chrono::milliseconds kRetryPause{2000};
inline constexpr int kPostTimeoutSeconds = 30;
inline constexpr const char* kMailSubject = "vesmar-定时任务通知";
inline constexpr const char* kSlackUsername = "vesmar";
// The "task_type" of each channel.
inline constexpr int64_t kMailChannel = 1;
inline constexpr int64_t kSlackChannel = 2;
inline constexpr int64_t kWebhookChannel = 3;
inline constexpr const char* kSampleTaskName = "测试任务";
inline constexpr const char* kSampleOutput = "这是一条测试消息：通知设置可以使用。";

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

// A finished run as test messages and template previews show it.
Message SampleRun();

// The template filled from the sample run as the channel renders it.
std::string Preview(int64_t type, const std::string& tpl);

// The sample run through one channel (kMailChannel, kSlackChannel, kWebhookChannel), with the
// channel's own settings, template and rules, to every configured receiver or Slack channel, in
// one attempt each. The servers' answers, one a line, or the first failure; a refusal for
// missing settings is logged as for a run.
utils::Result<std::string> SendTest(int64_t type);

// The pieces of "task_receiver_id", split at commas.
std::vector<std::string> ReceiverIds(const Message& msg);

}  // namespace notify
