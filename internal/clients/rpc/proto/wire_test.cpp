// The messages as bytes on the wire, written out by hand from the field numbers and types the
// nodes were built against: a renumbered or retyped field changes these bytes.
#include <gtest/gtest.h>

#include <string>

#include "task.grpc.pb.h"
#include "task.pb.h"

namespace rpc {
namespace {

// Takes ints so bytes above 0x7F can be written as plain hex; each is cast to one char and
// appended by value, so a zero byte would be kept too.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(TaskWire, RequestBytes) {
  struct Case {
    const char* what;
    std::string command;
    int32_t timeout;
    int64_t id;
    std::string wire;
  };
  // A length prefix counts UTF-8 bytes, not characters: "echo 备份" is 5 + 2 × 3 = 11, hence 0x0B. A
  // negative int32 is sign-extended to 64 bits before encoding, so -1 takes ten varint bytes. 1 <<
  // 40 is five groups of seven zero bits, then 0x20.
  const Case cases[] = {
      {"all fields", "echo 备份", 30, 7,
       Bytes({0x12, 0x0B}) + "echo 备份" + Bytes({0x18, 0x1E, 0x20, 0x07})},
      {"negative time-out, large id", "", -1, int64_t{1} << 40,
       Bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x20, 0x80, 0x80, 0x80, 0x80, 0x80,
              0x20})},
      {"defaults are not sent", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TaskRequest req;
    req.set_command(c.command);
    req.set_timeout(c.timeout);
    req.set_id(c.id);
    EXPECT_EQ(req.SerializeAsString(), c.wire);

    // Parsing the handwritten bytes, not the serialized ones, keeps this half independent of the
    // check above. The empty wire must parse too and give back the defaults.
    TaskRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.wire));
    EXPECT_EQ(parsed.command(), c.command);
    EXPECT_EQ(parsed.timeout(), c.timeout);
    EXPECT_EQ(parsed.id(), c.id);
  }
}

TEST(TaskWire, ResponseBytes) {
  const std::string wire = Bytes({0x0A, 0x0B}) + "已导出 3" + Bytes({0x12, 0x09}) + "disk full";
  TaskResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(parsed.output(), "已导出 3");
  EXPECT_EQ(parsed.error(), "disk full");
  EXPECT_EQ(parsed.SerializeAsString(), wire);
}

// gRPC builds the call path from these names, as in "/rpc.Task/Run", so a rename would break calls
// to nodes already built even with the message bytes unchanged.
TEST(TaskWire, ServiceAndMethodNames) {
  EXPECT_STREQ(Task::service_full_name(), "rpc.Task");
  const auto* service = TaskRequest::descriptor()->file()->FindServiceByName("Task");
  ASSERT_NE(service, nullptr);
  // Asserted, not expected, because the lookups by index below need both methods to exist.
  ASSERT_EQ(service->method_count(), 2);
  EXPECT_EQ(service->method(0)->name(), "Run");
  EXPECT_EQ(service->method(0)->input_type(), TaskRequest::descriptor());
  EXPECT_EQ(service->method(0)->output_type(), TaskResponse::descriptor());
  EXPECT_EQ(service->method(1)->name(), "DbRun");
}

}  // namespace
}  // namespace rpc
