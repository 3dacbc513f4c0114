#include "internal/clients/httpclient/httpclient.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"
#include "internal/clients/curlutil/curlutil.h"

namespace httpclient {
namespace {

// The identification every request carries.
const std::string kUserAgent = std::string("Morvik/") + app::kVersionText + " (backup engine)";
// Redirects are followed like a browser would, but not forever.
constexpr long kMaxRedirects = 10;
// A body larger than this is not held in memory; the read fails instead.
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Only web addresses: a task's URL must never reach local files or other protocols.
constexpr const char* kProtocols = "http,https";

enum class Method { kGet, kPost };

std::once_flag g_curl_init;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the transfer saw; filled by the callbacks.
struct Exchange {
  std::string body;
  std::string headers;
  int status = 0;            // of the response whose head is being read
  bool location = false;     // that head names a Location
  bool head_done = false;    // the final response's header block has ended
  bool too_large = false;
};

// Heads that curl answers with another request of its own: interim 1xx answers and redirects it
// follows. A failure after one of them belongs to sending, never to reading an answer.
bool LeadsToAnotherResponse(const Exchange& ex) {
  return ex.status < 200 || (ex.status >= 300 && ex.status < 400 && ex.status != 304 && ex.location);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->body.size() + n > kMaxBodyBytes) {
    ex->too_large = true;
    return 0;  // makes curl fail the transfer with a write error
  }
  ex->body.append(data, n);
  return n;
}

// Called once per header line of every response, including redirects and interim 1xx answers:
// only the header block of the last response is kept.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->headers.clear();
    ex->head_done = false;
    ex->location = false;
    const size_t space = line.find(' ');
    ex->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    ex->head_done = !LeadsToAnotherResponse(*ex);
  } else {
    if (StartsWithNoCase(line, "location:")) ex->location = true;
    ex->headers.append(line);
  }
  return size * count;
}

// "https://host:port" of the URL: enough to say where a request went without logging paths,
// queries or credentials (webhook addresses carry their secret in the path).
std::string Origin(CURLU* url) {
  std::string out;
  for (auto [part, prefix] : {std::pair{CURLUPART_SCHEME, ""}, {CURLUPART_HOST, "://"}, {CURLUPART_PORT, ":"}}) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr) out += std::string(prefix) + text;
    curl_free(text);
  }
  return out;
}

ResponseWrapper Failure(const char* format, const std::string& detail) {
  return ResponseWrapper{.StatusCode = 0, .Body = utils::Sprintf(format, detail), .Header = ""};
}

ResponseWrapper Request(Method method, const std::string& url, const std::string* body, const char* content_type,
                        int timeout_seconds) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const char* verb = method == Method::kGet ? "GET" : "POST";

  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed) return Failure("创建HTTP请求错误-%s", "out of memory");
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return Failure("创建HTTP请求错误-%s", std::string("parse URL: ") + curl_url_strerror(rc));
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string scheme_text = scheme ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    return Failure("创建HTTP请求错误-%s", utils::Sprintf("unsupported protocol scheme %q", scheme_text));
  const std::string target = std::string(verb) + " " + Origin(parsed.get());

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failure("创建HTTP请求错误-%s", "curl_easy_init failed");
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  if (content_type != nullptr) headers.reset(curl_slist_append(nullptr, content_type));

  Exchange ex;
  char error[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  // Certificates are always verified: against the system's roots and the trusted CA file.
  const std::string ca_file = app::GetSetting().TrustedCAFile;
  if (const utils::Status tls = curlutil::UseVerifiedTls(c, ca_file); !tls.ok())
    return Failure("创建HTTP请求错误-%s", tls.message());
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  if (timeout_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
  if (method == Method::kPost) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // A POST is sent whole at once rather than after a "100 Continue" round trip.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string reason = *error ? error : curl_easy_strerror(rc);
    if (ex.too_large) reason = utils::Sprintf("response body exceeds %d bytes", kMaxBodyBytes);
    if (timeout_seconds > 0 && rc == CURLE_OPERATION_TIMEDOUT)
      reason += utils::Sprintf(" (time-out %d s)", timeout_seconds);
    // Once the answer's head is in, a failure belongs to reading its body.
    if (ex.head_done) return Failure("读取HTTP请求返回值失败-%s", target + ": " + reason);
    return Failure("执行HTTP请求错误-%s", target + ": " + reason);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return ResponseWrapper{.StatusCode = static_cast<int>(status), .Body = std::move(ex.body),
                         .Header = std::move(ex.headers)};
}

}  // namespace

ResponseWrapper Get(const std::string& url, int timeout_seconds) {
  return Request(Method::kGet, url, nullptr, nullptr, timeout_seconds);
}

ResponseWrapper PostParams(const std::string& url, const std::string& form, int timeout_seconds) {
  return Request(Method::kPost, url, &form, "Content-Type: application/x-www-form-urlencoded", timeout_seconds);
}

ResponseWrapper PostJson(const std::string& url, const std::string& body, int timeout_seconds) {
  return Request(Method::kPost, url, &body, "Content-Type: application/json", timeout_seconds);
}

}  // namespace httpclient
