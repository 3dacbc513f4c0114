/*
 * Checks that contexts end by deadline or by cancellation, with real short waits and a second
 * thread, and that children follow their parents.
 */
#include "internal/base/utils/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace utils {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineAndCancellation) {
  const Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.WaitFor(1ms));

  const Context short_lived = Context::WithTimeout(bg, 20ms);
  // Must return at the 20 ms deadline, long before the 10 s asked for.
  EXPECT_TRUE(short_lived.WaitFor(10s));
  EXPECT_EQ(short_lived.Err().message(), kDeadlineExceeded);
  EXPECT_TRUE(short_lived.DeadlineExceeded());

  // A child never outlives its parent's deadline.
  const Context parent = Context::WithTimeout(bg, 50ms);
  const Context child = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
}

TEST(Context, CancelReachesChildrenAndWakesWaiters) {
  const Context parent = Context::WithCancel(Context::Background());
  const Context child = Context::WithTimeout(parent, 1h);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  // The child has an hour left, so only the parent's cancel after about 20 ms can end this wait.
  // The error must then be the cancellation, not the deadline.
  EXPECT_TRUE(child.WaitFor(1h));
  t.join();
  EXPECT_EQ(child.Err().message(), kCanceled);
  EXPECT_FALSE(child.DeadlineExceeded());
  // Children made after the cancellation are born done.
  EXPECT_TRUE(Context::WithCancel(parent).Done());
}

}  // namespace
}  // namespace utils
