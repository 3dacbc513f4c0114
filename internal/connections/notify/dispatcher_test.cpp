/*
 * Drives the dispatcher end to end: tests push finished runs into the process-wide queue, the
 * background dispatcher hands them to channel threads, and a shared recorder collects what the
 * fake mail and Slack channels receive. Type 3 messages go through the real webhook channel to a
 * local HTTP server instead. Queue, dispatcher and recorder outlive each single test, so the
 * fixture clears the recorder before a test and waits for the queue to become idle after it.
 */
#include "internal/connections/notify/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/connections/notify/template.h"
#include "tests/http_server.h"
#include "tests/notify_fixture.h"

namespace notify {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Short enough to keep the tests quick, yet large enough to tell paced messages from unpaced ones.
constexpr std::chrono::milliseconds kInterval{60};
constexpr std::chrono::seconds kWait{10};

// What the fake mail and Slack channels were handed, and when.
struct Handed {
  std::string channel;
  Message msg;
  std::chrono::steady_clock::time_point at;
};

// Channel threads append while the test thread waits, so mu_ guards got_ throughout.
class Recorder {
 public:
  // The returned sender keeps a pointer to this recorder, which must therefore outlive every
  // channel thread that may call it.
  Sender For(const std::string& channel) {
    return [this, channel](Message m) {
      std::lock_guard lock(mu_);
      got_.push_back({channel, std::move(m), std::chrono::steady_clock::now()});
      cv_.notify_all();
    };
  }
  // Returns a copy of everything recorded so far, which may be more than n, or fewer once kWait
  // has run out. Callers therefore assert the size before they index.
  std::vector<Handed> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return got_.size() >= n; });
    return got_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handed> got_;
};

// Never destroyed: channel threads may still hold it while the program exits.
Recorder& Fakes() {
  static Recorder* r = new Recorder;
  return *r;
}

// One dispatcher for the whole test program: fast pacing, fake mail and Slack, the real webhook.
void StartDispatcher() {
  Options o;
  o.interval = kInterval;
  o.retry_pause = std::chrono::milliseconds(10);
  o.mail = Fakes().For("mail");
  o.slack = Fakes().For("slack");
  Start(std::move(o));
}

// A message with every required key. The type must be stored as int64_t, because the dispatcher
// looks for that alternative and drops a message holding anything else there.
Message Finished(int64_t type, const std::string& name) {
  return {{"task_type", type},           {"task_receiver_id", std::string("1")}, {"name", name},
          {"output", std::string("ok")}, {"status", std::string("成功")},          {"task_id", int64_t{9}}};
}

class DispatcherTest : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    Fakes().Clear();
    // Runs before each test, but only the first call in the process starts a thread; the options
    // given then stay in force for all later tests.
    StartDispatcher();
  }
  // No channel thread may outlive the test's folder and store.
  void TearDown() override {
    EXPECT_TRUE(WaitIdle(kWait));
    NotifyTest::TearDown();
  }
};

TEST_F(DispatcherTest, EachTypeReachesItsChannelWithTheSummary) {
  Push(Finished(1, "to mail"));
  Push(Finished(2, "to slack"));
  const auto got = Fakes().WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, "mail");
  EXPECT_EQ(Field(got[0].msg, "name"), "to mail");
  EXPECT_EQ(Field(got[0].msg, "content"),
            "============\n============\n============\n任务名称: to mail\n状态: 成功\n输出:\n ok\n");
  EXPECT_EQ(got[1].channel, "slack");
  EXPECT_EQ(Field(got[1].msg, "name"), "to slack");
}

TEST_F(DispatcherTest, OtherTypesAreDroppedWithoutALogLine) {
  Push(Finished(0, "zero"));
  Push(Finished(4, "four"));
  Push(Finished(1, "after"));
  // Messages leave the queue in order, so once "after" has arrived both earlier ones have already
  // been through the dispatcher.
  const auto got = Fakes().WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Field(got[0].msg, "name"), "after");
  EXPECT_THAT(LogLines(), IsEmpty());
}

TEST_F(DispatcherTest, IncompleteMessageIsLoggedAndSkipped) {
  Message broken = Finished(1, "broken");
  broken.erase("status");
  Push(broken);
  Push(Finished(1, "next"));
  const auto got = Fakes().WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Field(got[0].msg, "name"), "next");
  // The keys appear in alphabetical order because a message is a std::map, and "status" is the one
  // left out.
  EXPECT_THAT(LogLines(),
              ElementsAre("ERR #notify#参数不完整#map[name:broken output:ok task_id:9 task_receiver_id:1 task_type:1]"));
}

// Nothing is sent for an incomplete message, so nothing needs pacing: a run of them costs no
// intervals (many of them would cost at least kBroken intervals if each were paced).
TEST_F(DispatcherTest, IncompleteMessagesAreNotPaced) {
  constexpr int kBroken = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBroken; ++i) {
    Message broken = Finished(1, "broken");
    broken.erase("task_type");
    Push(broken);
  }
  Push(Finished(1, "complete"));
  const auto got = Fakes().WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Field(got[0].msg, "name"), "complete");
  // Pacing the 40 broken messages would take at least 40 * 60 = 2400 ms; the limit is 20 * 60 =
  // 1200 ms, which leaves room for a slow machine.
  EXPECT_LT(got[0].at - start, kBroken / 2 * kInterval);
  EXPECT_EQ(LogLines().size(), static_cast<size_t>(kBroken));
}

TEST_F(DispatcherTest, MessagesLeaveAtMostOnePerInterval) {
  constexpr int kCount = 5;
  for (int i = 0; i < kCount; ++i) Push(Finished(2, std::to_string(i)));
  const auto got = Fakes().WaitFor(kCount);
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 1; i < kCount; ++i) {
    EXPECT_EQ(Field(got[i].msg, "name"), std::to_string(i));
    // Times are taken on the channel threads, so a late start of one thread shortens the gap to
    // the next; 5 ms of slack makes the bound 55 ms.
    EXPECT_GE(got[i].at - got[i - 1].at, kInterval - std::chrono::milliseconds(5));
  }
}

// The whole way of a finished run to a webhook receiver, through the real channel.
TEST_F(DispatcherTest, WebhookReceivesOneJsonObjectPerRun) {
  testsupport::HttpServer receiver;
  ASSERT_TRUE(receiver.Start().ok());
  receiver.Handle("/runs", {200, "ok", {}});
  Row("webhook", "url", receiver.Url("/runs"));
  Row("webhook", "template", kJsonTemplate);
  // Quotes, a backslash, a line break and markup must all come back unchanged after the receiver
  // parses the JSON.
  const std::string output = "said \"hi\" \\ then\nbroke <b>bold</b>";
  Message run = Finished(3, "http 任务");
  run["output"] = output;
  run["status"] = std::string("失败");
  Push(run);
  Push(Finished(3, "second"));
  ASSERT_TRUE(receiver.WaitForRequests(2, kWait));
  const auto reqs = receiver.Requests();
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body),
            nlohmann::json({{"task_id", "9"}, {"task_name", "http 任务"}, {"status", "失败"}, {"result", output}}));
  EXPECT_EQ(nlohmann::json::parse(reqs[1].body)["task_name"], "second");
}

}  // namespace
}  // namespace notify
