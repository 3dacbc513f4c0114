/*
 * Feeds literal answer bodies to the readers, with no server or network involved. The tables pair
 * well-formed answers with ones of the wrong shape or kind, and pin down which of them fall back
 * to a default and which are errors. The error texts are compared in full, so rewording one in the
 * readers means changing it here too.
 */
#include "internal/clients/cloudstore/qiniu_answers.h"

#include <gtest/gtest.h>

namespace cloudstore {
namespace {

TEST(QiniuAnswers, RegionHostsTakeTheQueryHostsSchemeAndFallBackWhereNoneIsNamed) {
  const struct {
    const char* body;
    const char* up;
    const char* rsf;
  } cases[] = {
      {R"({"hosts":[{"up":{"domains":["up.q.com","up2.q.com"]},"rsf":{"domains":["rsf.q.com"]}}]})", "http://up.q.com",
       "http://rsf.q.com"},
      {R"({"hosts":[{"up":{"domains":["https://up.q.com"]}}]})", "https://up.q.com", "https://rsf.fallback"},
      {R"({"hosts":[5]})", "https://up.fallback", "https://rsf.fallback"},
      {R"({"hosts":[{"up":"up.q.com","rsf":{"domains":[7]}}]})", "https://up.fallback", "https://rsf.fallback"},
  };
  for (const auto& c : cases) {
    auto hosts = ReadRegionAnswer(c.body, "http://uc.q.com", "https://up.fallback", "https://rsf.fallback");
    ASSERT_TRUE(hosts.ok()) << c.body;
    EXPECT_EQ(hosts->up, c.up) << c.body;
    EXPECT_EQ(hosts->rsf, c.rsf) << c.body;
  }
  // Downloads: the source download domain before the download domain; none named is none.
  const struct {
    const char* body;
    const char* io;
  } downloads[] = {
      {R"({"hosts":[{"io":{"domains":["io.q.com"]},"io_src":{"domains":["src.q.com"]}}]})", "http://src.q.com"},
      {R"({"hosts":[{"io":{"domains":["https://io.q.com"]}}]})", "https://io.q.com"},
      {R"({"hosts":[{"up":{"domains":["up.q.com"]}}]})", ""},
  };
  for (const auto& c : downloads) {
    auto hosts = ReadRegionAnswer(c.body, "http://uc.q.com", "u", "r");
    ASSERT_TRUE(hosts.ok()) << c.body;
    EXPECT_EQ(hosts->io, c.io) << c.body;
  }
  // None of these has a first region: text that does not parse, an array at the top, an empty
  // list, and "hosts" as an object.
  for (const char* body : {"", "[]", R"({"hosts":[]})", R"({"hosts":{}})"}) {
    auto hosts = ReadRegionAnswer(body, "http://uc.q.com", "u", "r");
    ASSERT_FALSE(hosts.ok()) << body;
    EXPECT_EQ(hosts.message(), "the answer names no region");
  }
}

// An expiry that is no whole number (text, a fraction, beyond the range) used to throw out of the
// upload or convert with undefined behaviour; it is now the default.
TEST(QiniuAnswers, UploadStartTakesOnlyAWholeExpiry) {
  // 42 is the default passed in, so seeing it means the expiry was not taken. 1e300 and 1.5 are
  // parsed as floating point; 18446744073709551615 is whole but above INT64_MAX.
  const struct {
    const char* body;
    int64_t expire_at;
  } cases[] = {
      {R"({"uploadId":"u1","expireAt":1700604800})", 1700604800},
      {R"({"uploadId":"u1"})", 42},
      {R"({"uploadId":"u1","expireAt":"soon"})", 42},
      {R"({"uploadId":"u1","expireAt":1e300})", 42},
      {R"({"uploadId":"u1","expireAt":1.5})", 42},
      {R"({"uploadId":"u1","expireAt":18446744073709551615})", 42},
  };
  for (const auto& c : cases) {
    auto started = ReadUploadStart(c.body, 42);
    ASSERT_TRUE(started.ok()) << c.body;
    EXPECT_EQ(started->upload_id, "u1");
    EXPECT_EQ(started->expire_at, c.expire_at) << c.body;
  }
  for (const char* body : {"", R"({"uploadId":7})", R"(["uploadId"])"}) {
    auto started = ReadUploadStart(body, 42);
    ASSERT_FALSE(started.ok()) << body;
    EXPECT_EQ(started.message(), "the answer carries no upload id");
  }
}

// "abc" and "abd" stand in place of digests, since the reader compares the two texts and computes
// nothing. The etag is looked for first, so an answer with a matching md5 alone is still an error.
TEST(QiniuAnswers, PartAnswerNeedsAnEtagAndTheSentMd5) {
  EXPECT_EQ(ReadPartAnswer(R"({"etag":"e1"})", "abc").value(), "e1");
  EXPECT_EQ(ReadPartAnswer(R"({"etag":"e1","md5":"abc"})", "abc").value(), "e1");
  EXPECT_EQ(ReadPartAnswer(R"({"etag":"e1","md5":"abd"})", "abc").message(),
            "the service received different bytes (md5 mismatch)");
  EXPECT_EQ(ReadPartAnswer(R"({"md5":"abc"})", "abc").message(), "the answer carries no etag");
  EXPECT_EQ(ReadCompletedHash(R"({"hash":"h1"})"), "h1");
  EXPECT_EQ(ReadCompletedHash(R"({"hash":1})"), "");
  EXPECT_EQ(ServiceText(R"({"error":"no such bucket"})", 631), "no such bucket");
  EXPECT_EQ(ServiceText("<html>", 502), "<html>");
  EXPECT_EQ(ServiceText("", 502), "no error text (HTTP 502)");
}

TEST(QiniuAnswers, ProgressRecordReadsBackWhatWasWrittenAndNothingElse) {
  const Record rec{"u1", 1700604800, {{1, "e1"}, {2, "e2"}}};
  EXPECT_EQ(ReadRecord(RecordText(rec)), rec);
  // Each text breaks one rule of ReadRecord or more: "parts" must be an array, the expiry whole, a
  // part number whole and at least 1, and each part needs its etag. 1e20 is refused as floating
  // point before the range check is reached.
  for (const char* text : {"", "{}", R"({"uploadId":"u","expireAt":1,"parts":{}})",
                           R"({"uploadId":"u","expireAt":1.5,"parts":[]})",
                           R"({"uploadId":"u","expireAt":1,"parts":[{"partNumber":1e20,"etag":"a"}]})",
                           R"({"uploadId":"u","expireAt":1,"parts":[{"partNumber":0,"etag":"a"}]})",
                           R"({"uploadId":"u","expireAt":1,"parts":[{"partNumber":1}]})"}) {
    EXPECT_FALSE(ReadRecord(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace cloudstore
