/*
 * Checks that restore orders and states survive encoding and decoding, that a long output loses
 * its beginning and not its end, and that malformed texts give an Invalid status.
 */
#include "internal/clients/ctlchan/restore_call.h"

#include <gtest/gtest.h>

#include "internal/clients/ctlchan/wire.h"

namespace ctlchan {
namespace {

TEST(RestoreCall, OrderKeepsWhetherAPasswordWasGiven) {
  // Differs from the next order in password_given while both passwords are empty, so the flag has
  // to travel by itself.
  const RestoreOrder none{"ftp:3", 7, "shop_restored", true, false, ""};
  const RestoreOrder empty{"", 0, "", false, true, ""};  // an archive without password, said so
  // The quote needs escaping and the ä takes two bytes; both must come back unchanged.
  const RestoreOrder given{"local", 0, "", false, true, "p\"ä ss"};
  for (const RestoreOrder& order : {none, empty, given}) {
    auto back = DecodeRestoreOrder(EncodeRestoreOrder(order));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->from, order.from);
    EXPECT_EQ(back->instance_id, order.instance_id);
    EXPECT_EQ(back->database, order.database);
    EXPECT_EQ(back->replace, order.replace);
    EXPECT_EQ(back->password_given, order.password_given);
    EXPECT_EQ(back->password, order.password);
  }
}

TEST(RestoreCall, StateOutputIsCutFromTheFrontToFitAReply) {
  RestoreState state;
  state.state = RestoreState::Phase::kFailed;
  state.step = "还原";
  state.done = 5;
  state.total = 10;
  state.message = "wrong password";
  // Characters that JSON escapes to six bytes each, and a multi-byte one to cut through.
  state.output = "first line\n" + std::string(40000, '\x01') + "还原\nlast line";
  // At six bytes each, at most 32768 / 6 = 5461 of the 40000 control characters can stay. The cut
  // therefore falls among them, which drops the first line and keeps the last ones whole.
  const std::string text = EncodeRestoreState(state);
  EXPECT_LE(text.size(), kMaxTextBytes);
  auto back = DecodeRestoreState(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->state, RestoreState::Phase::kFailed);
  EXPECT_EQ(back->message, "wrong password");
  EXPECT_TRUE(back->output.ends_with("还原\nlast line"));
  EXPECT_EQ(back->output.find("first line"), std::string::npos);
}

TEST(RestoreCall, MalformedTextsAreRefused) {
  // The first two are not objects, the third names no phase, and the last has a string where a
  // number belongs.
  for (const char* text : {"", "[]", "{\"state\":\"dancing\"}", "{\"state\":\"failed\",\"done\":\"x\"}"}) {
    EXPECT_EQ(DecodeRestoreState(text).status().kind(), utils::ErrorKind::kInvalid) << text;
  }
  EXPECT_EQ(DecodeRestoreOrder("{\"instance\":\"one\"}").status().kind(), utils::ErrorKind::kInvalid);
}

}  // namespace
}  // namespace ctlchan
