#include "internal/clients/httpclient/httpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <filesystem>

#include "internal/base/app/app.h"
#include "tests/grpc_certs.h"
#include "tests/http_server.h"

namespace httpclient {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start().ok()) << "the loopback HTTP server did not start"; }
  testsupport::HttpServer server_;
};

struct SendCase {
  const char* name;
  std::function<ResponseWrapper(const std::string& url)> call;
  const char* method;
  const char* content_type;  // empty: none expected
  const char* body;
};

TEST_F(HttpClientTest, SendsEachRequestKindAsDescribed) {
  const SendCase cases[] = {
      {"get", [](const std::string& u) { return Get(u + "?a=1&b=%E4%B8%AD", 5); }, "GET", "", ""},
      {"form", [](const std::string& u) { return PostParams(u, "name=%E5%A4%87%E4%BB%BD&id=7", 5); }, "POST",
       "application/x-www-form-urlencoded", "name=%E5%A4%87%E4%BB%BD&id=7"},
      {"json", [](const std::string& u) { return PostJson(u, R"({"task_name":"备份","status":"成功"})", 5); },
       "POST", "application/json", R"({"task_name":"备份","status":"成功"})"},
      {"empty json", [](const std::string& u) { return PostJson(u, "", 5); }, "POST", "application/json", ""},
  };
  testsupport::HttpResponse reply = testsupport::Reply(200, "答复 ok");
  reply.headers = {{"X-Reply", "yes"}};
  server_.Handle("/hook", reply);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SendCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const ResponseWrapper r = c.call(server_.Url("/hook"));
    EXPECT_EQ(r.StatusCode, 200);
    EXPECT_EQ(r.Body, "答复 ok");
    EXPECT_NE(r.Header.find("X-Reply: yes"), std::string::npos) << r.Header;

    const auto seen = server_.Requests();
    ASSERT_EQ(seen.size(), i + 1);
    const testsupport::HttpRequest& req = seen.back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, "/hook");
    EXPECT_EQ(req.Header("Content-Type"), c.content_type);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("User-Agent"), "Morvik/2.2 (backup engine)");
  }
  EXPECT_EQ(server_.Requests().front().target, "/hook?a=1&b=%E4%B8%AD");
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  server_.Handle("/missing", testsupport::Reply(404, "no such hook"));
  server_.Handle("/broken", testsupport::Reply(500, ""));
  const ResponseWrapper missing = Get(server_.Url("/missing"), 5);
  EXPECT_EQ(missing.StatusCode, 404);
  EXPECT_EQ(missing.Body, "no such hook");
  EXPECT_NE(missing.Header.find("Content-Length: 12"), std::string::npos);
  const ResponseWrapper broken = PostJson(server_.Url("/broken"), "{}", 5);
  EXPECT_EQ(broken.StatusCode, 500);
  EXPECT_EQ(broken.Body, "");
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsTheLastHeaders) {
  testsupport::HttpResponse hop = testsupport::Reply(302, "");
  hop.headers = {{"Location", "/new"}, {"X-Hop", "first"}};
  server_.Handle("/old", hop);
  server_.Handle("/new", testsupport::Reply(200, "moved here"));
  const ResponseWrapper r = Get(server_.Url("/old"), 5);
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Body, "moved here");
  EXPECT_EQ(r.Header.find("X-Hop"), std::string::npos) << r.Header;
}

// A port nothing listens on, kept bound so that no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~RefusingPort() { ::close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST_F(HttpClientTest, RedirectToAnUnreachableHostIsATransportError) {
  RefusingPort refusing;
  ASSERT_FALSE(refusing.port().empty());
  for (int status : {301, 302, 307}) {
    testsupport::HttpResponse hop = testsupport::Reply(status, "moved");
    hop.headers = {{"Location", "http://127.0.0.1:" + refusing.port() + "/gone"}};
    server_.Handle("/hop", hop);
    const ResponseWrapper r = PostJson(server_.Url("/hop"), "{}", 5);
    EXPECT_EQ(r.StatusCode, 0) << status;
    EXPECT_TRUE(r.Body.starts_with("执行HTTP请求错误-POST http://127.0.0.1:")) << status << ": " << r.Body;
    EXPECT_EQ(r.Header, "");
  }
}

TEST_F(HttpClientTest, TimeOutBeforeTheAnswerIsATransportError) {
  testsupport::HttpResponse slow = testsupport::Reply(200, "late");
  slow.delay = milliseconds(4000);
  server_.Handle("/slow", slow);
  const auto start = Clock::now();
  const ResponseWrapper r = Get(server_.Url("/slow"), 1);
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_TRUE(r.Body.starts_with("执行HTTP请求错误-GET http://127.0.0.1:")) << r.Body;
  EXPECT_NE(r.Body.find("time-out 1 s"), std::string::npos) << r.Body;
  EXPECT_EQ(r.Header, "");
}

TEST_F(HttpClientTest, TimeOutCoversReadingTheBody) {
  testsupport::HttpResponse stall = testsupport::Reply(200, "never");
  stall.body_delay = milliseconds(4000);
  server_.Handle("/stall", stall);
  const auto start = Clock::now();
  const ResponseWrapper r = PostParams(server_.Url("/stall"), "a=1", 1);
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_TRUE(r.Body.starts_with("读取HTTP请求返回值失败-POST http://127.0.0.1:")) << r.Body;
  EXPECT_EQ(r.Header, "");
}

TEST_F(HttpClientTest, CutOffBodyIsAReadError) {
  testsupport::HttpResponse cut = testsupport::Reply(200, std::string(1000, 'x'));
  cut.truncate_body = true;
  server_.Handle("/cut", cut);
  const ResponseWrapper r = Get(server_.Url("/cut"), 5);
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_TRUE(r.Body.starts_with("读取HTTP请求返回值失败-GET http://127.0.0.1:")) << r.Body;
  EXPECT_EQ(r.Header, "");
}

TEST_F(HttpClientTest, ZeroOrNegativeTimeOutWaits) {
  testsupport::HttpResponse slow = testsupport::Reply(200, "late");
  slow.delay = milliseconds(1500);
  server_.Handle("/slow", slow);
  for (int timeout : {0, -1}) {
    const ResponseWrapper r = Get(server_.Url("/slow"), timeout);
    EXPECT_EQ(r.StatusCode, 200) << timeout << ": " << r.Body;
    EXPECT_EQ(r.Body, "late");
  }
}

TEST(HttpClientBadUrl, CannotBeBuilt) {
  const struct {
    const char* url;
    const char* reason;
  } cases[] = {
      {"", "parse"},
      {"http://[::1", "parse"},
      {"not a url", "parse"},
      {"ftp://127.0.0.1/file", "unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
  };
  for (const auto& c : cases) {
    for (const ResponseWrapper& r : {Get(c.url, 1), PostJson(c.url, "{}", 1), PostParams(c.url, "a=1", 1)}) {
      EXPECT_EQ(r.StatusCode, 0) << c.url;
      EXPECT_TRUE(r.Body.starts_with("创建HTTP请求错误-")) << r.Body;
      EXPECT_NE(r.Body.find(c.reason), std::string::npos) << r.Body;
      EXPECT_EQ(r.Header, "");
    }
  }
}

TEST(HttpClientRefused, IsATransportErrorThatHidesTheSecretParts) {
  RefusingPort refusing;
  const std::string& port = refusing.port();
  ASSERT_FALSE(port.empty());

  const ResponseWrapper r = PostJson("http://user:hunter2@127.0.0.1:" + port + "/services/T0/B1/XyZsecret", "{}", 5);
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_TRUE(r.Body.starts_with("执行HTTP请求错误-POST http://127.0.0.1:" + port + ": ")) << r.Body;
  EXPECT_EQ(r.Body.find("hunter2"), std::string::npos) << r.Body;
  EXPECT_EQ(r.Body.find("XyZsecret"), std::string::npos) << r.Body;
  EXPECT_EQ(r.Header, "");
}

// HTTPS: the server's certificate is verified, against the trusted CA file of the settings.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("https_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
    auto pki = testsupport::MakeTestPki(dir_);
    ASSERT_TRUE(pki.ok()) << pki.message();
    pki_ = *pki;
    ASSERT_TRUE(server_.StartTls(pki_.server_cert, pki_.server_key).ok()) << "the loopback HTTPS server did not start";
    server_.Handle("/hook", testsupport::Reply(200, "secure ok"));
  }
  void TearDown() override {
    app::SetSetting(setting::Setting{});
    std::filesystem::remove_all(dir_);
  }
  static void Trust(const std::string& ca_file) {
    setting::Setting s;
    s.TrustedCAFile = ca_file;
    app::SetSetting(s);
  }
  std::string dir_;
  testsupport::TestPki pki_;
  testsupport::HttpServer server_;
};

TEST_F(HttpsTest, TrustedCertificateIsAccepted) {
  Trust(pki_.ca_cert);
  const ResponseWrapper r = PostJson(server_.Url("/hook"), "{}", 5);
  EXPECT_EQ(r.StatusCode, 200) << r.Body;
  EXPECT_EQ(r.Body, "secure ok");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, "{}");
}

TEST_F(HttpsTest, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string ca_file;  // empty: only the system's roots
  };
  const std::string other_dir = dir_ + "/other";
  std::filesystem::create_directories(other_dir);
  auto other = testsupport::MakeTestPki(other_dir);
  ASSERT_TRUE(other.ok()) << other.message();
  for (const Case& c : {Case{"system roots only", ""}, Case{"another authority", other->ca_cert}}) {
    SCOPED_TRACE(c.what);
    Trust(c.ca_file);
    const ResponseWrapper r = Get(server_.Url("/hook"), 5);
    EXPECT_EQ(r.StatusCode, 0);
    EXPECT_TRUE(r.Body.starts_with("执行HTTP请求错误-GET https://127.0.0.1:")) << r.Body;
    EXPECT_NE(r.Body.find("certificate"), std::string::npos) << r.Body;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpsTest, UnreadableTrustedCaFileIsNamed) {
  Trust(dir_ + "/none.pem");
  const ResponseWrapper r = Get(server_.Url("/hook"), 5);
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_TRUE(r.Body.starts_with("创建HTTP请求错误-trusted CA file " + dir_ + "/none.pem")) << r.Body;
}

}  // namespace
}  // namespace httpclient
