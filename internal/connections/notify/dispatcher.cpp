#include "internal/connections/notify/dispatcher.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/connections/notify/template.h"

namespace notify {
namespace {

constexpr const char* kRequiredKeys[] = {"task_type", "task_receiver_id", "name", "output", "status"};
constexpr const char* kSummary = "============\n============\n============\n任务名称: %s\n状态: %s\n输出:\n %s\n";

std::once_flag g_started;

Sender Channel(int64_t type, const Options& o) {
  const auto pause = o.retry_pause;
  switch (type) {
    case 1: return o.mail ? o.mail : [pause](Message m) { Mail::Send(std::move(m), pause); };
    case 2: return o.slack ? o.slack : [pause](Message m) { Slack::Send(std::move(m), pause); };
    case 3: return o.webhook ? o.webhook : [pause](Message m) { WebHook::Send(std::move(m), pause); };
    default: return nullptr;
  }
}

// A channel thread must never take the process down with it: a fault is logged and the message
// given up, like any other failed delivery.
void Guarded(const Sender& send, Message msg) {
  try {
    send(std::move(msg));
  } catch (const std::exception& e) {
    logger::Error("panic#notify#发送通知异常#", e.what());
  } catch (...) {
    logger::Error("panic#notify#发送通知异常#", "unknown exception");
  }
  Done();
}

// Hands the message on; false when it was dropped as incomplete, which nothing needs to be paced
// against.
bool Dispatch(Message msg, const Options& options) {
  for (const char* key : kRequiredKeys) {
    if (!msg.contains(key)) {
      logger::Errorf("#notify#参数不完整#%s", MessageText(msg));
      Done();
      return false;
    }
  }
  msg["content"] = utils::Sprintf(kSummary, Field(msg, "name"), Field(msg, "status"), Field(msg, "output"));
  logger::Debugf("%s", MessageText(msg));

  const auto* type = std::get_if<int64_t>(&msg.at("task_type"));
  Sender send = type != nullptr ? Channel(*type, options) : nullptr;
  if (!send) {
    Done();
    return true;
  }
  try {
    std::thread(Guarded, send, msg).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: deliver here rather than lose the message; the queue waits meanwhile.
    logger::Error("#notify#无法启动发送线程#", e.what());
    Guarded(send, std::move(msg));
  }
  return true;
}

[[noreturn]] void Run(const Options& options) {
  for (;;) {
    if (Dispatch(Pop(), options)) std::this_thread::sleep_for(options.interval);
  }
}

}  // namespace

void Start(Options options) {
  std::call_once(g_started, [&] { std::thread(Run, std::move(options)).detach(); });
}

}  // namespace notify
