/*
 * Checks the maintenance texts by encoding and decoding them in one process, without a channel.
 * The polling test plays the reader's part, feeding the returned offsets back until the state is
 * drained; the others cover the order names, offsets at and past the end, and texts that must be
 * refused.
 */
#include "internal/clients/ctlchan/maintenance_call.h"

#include <gtest/gtest.h>

#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {
namespace {

TEST(MaintenanceCall, OrdersRoundTrip) {
  for (auto kind : {MaintenanceKind::kPlanRetention, MaintenanceKind::kApplyRetention, MaintenanceKind::kScanCatalogue}) {
    auto back = DecodeMaintenanceOrder(EncodeMaintenanceOrder({kind}));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->kind, kind);
  }
}

// Long streams of escaped and multi-byte characters come back whole, read by read, each reply
// within the wire's limit and every piece valid text.
TEST(MaintenanceCall, StreamsAreReadWholeInPiecesThatFitAReply) {
  std::string out, err;
  // Each line mixes three-byte characters with quotes, a control character and a backslash, so
  // both the escape costs and the step back to a character's start come into play. The stream is
  // over 70000 bytes long, more than two replies could hold even unescaped.
  for (int i = 0; i < 3000; ++i) out += "删除 \"备份\" \x01\\ " + std::to_string(i) + "\n";
  // Short enough to fit in the first reply; later reads start at its end and must add nothing.
  for (int i = 0; i < 500; ++i) err += "walked ftp:" + std::to_string(i) + "\n";
  MaintenanceStreams streams{MaintenanceState::Phase::kSucceeded, &out, &err, ""};
  MaintenanceRead read;
  std::string got_out, got_err;
  int replies = 0;
  for (;;) {
    const std::string text = EncodeMaintenanceState(streams, read);
    ASSERT_LE(text.size(), kMaxTextBytes);
    auto state = DecodeMaintenanceState(text);
    ASSERT_TRUE(state.ok()) << state.message();
    got_out += state->out;
    got_err += state->err;
    read = {state->out_next, state->err_next};
    ++replies;
    if (state->drained()) break;
    // Ends the test if the offsets stop advancing, which would otherwise loop forever.
    ASSERT_LT(replies, 100);
  }
  EXPECT_EQ(got_out, out);
  EXPECT_EQ(got_err, err);
  EXPECT_GT(replies, 2);
}

TEST(MaintenanceCall, RunningStateIsNotDrainedAndOffsetsPastTheEndReadNothing) {
  const std::string out = "plan", err;
  auto state = DecodeMaintenanceState(
      EncodeMaintenanceState({MaintenanceState::Phase::kRunning, &out, &err, ""}, {99, 0}));
  ASSERT_TRUE(state.ok()) << state.message();
  EXPECT_EQ(state->out, "");
  EXPECT_EQ(state->out_next, 4u);
  // All four bytes count as read, but a running run may still write more.
  EXPECT_FALSE(state->drained());
  auto failed = DecodeMaintenanceState(
      EncodeMaintenanceState({MaintenanceState::Phase::kFailed, &out, &err, "任务 7 不存在"}, {4, 0}));
  ASSERT_TRUE(failed.ok()) << failed.message();
  EXPECT_TRUE(failed->drained());
  EXPECT_EQ(failed->message, "任务 7 不存在");
}

TEST(MaintenanceCall, MalformedTextsAreRefused) {
  // The first two fail the object check, "sweep" fails the name lookup, and the number fails the
  // conversion to a string.
  for (const char* text : {"", "[]", "{\"kind\":\"sweep\"}", "{\"kind\":1}"}) {
    EXPECT_EQ(DecodeMaintenanceOrder(text).status().kind(), utils::ErrorKind::kInvalid) << text;
  }
  // The state is required, so an empty object is refused; the offsets may be absent but not of the
  // wrong type.
  for (const char* text : {"{}", "{\"state\":\"dancing\"}", "{\"state\":\"running\",\"out_next\":\"x\"}"}) {
    EXPECT_EQ(DecodeMaintenanceState(text).status().kind(), utils::ErrorKind::kInvalid) << text;
  }
}

}  // namespace
}  // namespace ctlchan
