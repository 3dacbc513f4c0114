// The small HTTP client of HTTP tasks and of the Slack and webhook channels, on libcurl.
// It never throws: a failure is status 0 with the error text as body.
#pragma once

#include <string>

namespace httpclient {

struct ResponseWrapper {
  int StatusCode = 0;   // 0 when no response was obtained
  std::string Body;     // the response body, or the client's error text
  std::string Header;   // response headers as received; empty on a failure
};

// A time-out of 0 or less means none; otherwise it bounds the whole exchange, in seconds.
ResponseWrapper Get(const std::string& url, int timeout_seconds);
// POST with Content-Type application/x-www-form-urlencoded.
ResponseWrapper PostParams(const std::string& url, const std::string& form, int timeout_seconds);
// POST with Content-Type application/json.
ResponseWrapper PostJson(const std::string& url, const std::string& body, int timeout_seconds);

}  // namespace httpclient
