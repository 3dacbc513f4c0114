// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 with an ephemeral port, plain or
// over TLS, serves each connection on a thread of its own, answers per path and records every
// request it was sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/utils/status.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  Headers headers;     // in the order received, names as sent
  std::string body;

  // Value of the first header of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  Headers headers;  // sent in addition to Content-Length and Connection: close
  // Waited before anything is sent (the client sees no response at all meanwhile).
  std::chrono::milliseconds delay{0};
  // Waited after the status line and headers, before the body.
  std::chrono::milliseconds body_delay{0};
  // Announce the whole body's length, send only its first half, then close the connection.
  bool truncate_body = false;
};

// A plain answer; set the other fields on the result for delays, headers or a cut-off body.
HttpResponse Reply(int status, std::string body);

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Thread-safe: routes may be changed and requests read while the server runs. Every connection
// gets one answer and is then closed. Stop() (or the destructor) interrupts pending delays.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on a port the system picks and starts accepting.
  utils::Status Start();
  // The same over TLS with the PEM certificate (chain) and key.
  utils::Status StartTls(const std::string& cert_file, const std::string& key_file);
  void Stop();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
  std::string Url(std::string_view path) const;


  // Answers requests for exactly this path (query ignored).
  void Handle(const std::string& path, HttpResponse response);
  void HandleFunc(const std::string& path, HttpHandler handler);
  // Answer for paths without a route; initially 404 with the body "not found".
  void SetDefault(HttpResponse response);

  std::vector<HttpRequest> Requests() const;
  // True once at least n requests have been received, false when the time runs out first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void AcceptLoop();
  struct Conn;
  void Serve(int fd);          // one connection, then cleanup
  void Exchange(Conn& conn);   // read one request, send its answer
  bool Sleep(std::chrono::milliseconds d);  // false when stopped meanwhile
  HttpResponse Answer(const HttpRequest& req);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once by Stop so every poll returns
  uint16_t port_ = 0;
  SSL_CTX* tls_ = nullptr;  // null: plain HTTP
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, HttpHandler> routes_;
  HttpHandler fallback_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
};

}  // namespace testsupport
