/*
 * Checks the formatting verbs against exact output, including padding, quoting, a missing argument
 * and a Status as value.
 */
#include "internal/base/utils/format.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(Sprintf, Verbs) {
  EXPECT_EQ(Sprintf("版本升级开始, 当前版本号%d", 210), "版本升级开始, 当前版本号210");
  EXPECT_EQ(Sprintf("%s-%v", std::string("a"), 3), "a-3");
  EXPECT_EQ(Sprintf("%05d|%-3s|", 42, "x"), "00042|x  |");
  EXPECT_EQ(Sprintf("%.2f", 1.005f * 2), "2.01");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%q", "a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("%v", Status::Error("boom")), "boom");
  // int8_t is a character type in C++, yet it must print as a number.
  EXPECT_EQ(Sprintf("%d", int8_t{3}), "3");
}

}  // namespace
}  // namespace utils
