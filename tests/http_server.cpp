/*
 * Answers one HTTP/1.1 request per connection from a table of handlers, over plain sockets or
 * OpenSSL. Start binds and launches the acceptor, which gives each socket a thread running Serve;
 * that does the handshake if there is a TLS context, and Exchange then reads, parses, records and
 * answers the request. While the server runs, mu_ guards the routes, the recorded requests, the
 * stop flag and the lists of sockets and threads, and cv_ wakes both callers waiting for requests
 * and delays in progress. Stop wakes everything and joins the threads before it closes the shared
 * descriptors. StartTls creates the context before accepting begins, because Serve and Url choose
 * by it.
 */
#include "tests/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

namespace testsupport {
namespace {

// A request head larger than this is refused; tests never need more.
constexpr size_t kMaxHeadBytes = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The inner cast matters: tolower is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

utils::Status Errno(const char* what) { return utils::Status::Error(std::string(what) + ": " + std::strerror(errno)); }

// Parses the head (request line and headers, without the blank line).
bool ParseHead(const std::string& head, HttpRequest* req) {
  size_t pos = head.find("\r\n");
  const std::string line = head.substr(0, pos);
  // The first and last space bound the target: "GET /a?x=1 HTTP/1.1" gives the method GET, the
  // target "/a?x=1" and the path "/a". With a single space both searches find the same position
  // and the line is refused.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req->method = line.substr(0, sp1);
  req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req->path = req->target.substr(0, req->target.find('?'));
  // Here pos is the line break that ended the previous line. The head comes without its final line
  // break, so the last header's search finds none and ends the loop.
  while (pos != std::string::npos) {
    const size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string h = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (h.empty()) continue;
    const size_t colon = h.find(':');
    if (colon == std::string::npos) return false;
    req->headers.emplace_back(h.substr(0, colon), Trim(std::string_view(h).substr(colon + 1)));
  }
  return true;
}

// An absent Content-Length means no body.
bool ParseLength(const std::string& text, size_t* out) {
  *out = 0;
  if (text.empty()) return true;
  // The whole text has to be a number that fits: "12x" stops before its end, and "-1" or an
  // overflowing value sets an error. Exchange answers such a request with 400.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

// One accepted connection, plain or TLS.
struct HttpServer::Conn {
  int fd;
  SSL* ssl = nullptr;

  // Bytes the TLS layer already holds need no wait on the socket.
  bool Buffered() const { return ssl != nullptr && SSL_pending(ssl) > 0; }
  ssize_t Read(char* buf, size_t n) {
    if (ssl == nullptr) return ::recv(fd, buf, n, 0);
    const int got = SSL_read(ssl, buf, static_cast<int>(n));
    // Close and failure both become -1, so callers need only test for n <= 0, as with a plain
    // socket.
    return got > 0 ? got : -1;
  }
  ssize_t Write(std::string_view data) {
    if (ssl == nullptr) return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    const int put = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    return put > 0 ? put : -1;
  }
};

std::string HttpRequest::Header(std::string_view name) const {
  const std::string want = Lower(name);
  for (const auto& [k, v] : headers)
    if (Lower(k) == want) return v;
  return "";
}

HttpResponse Reply(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpServer::HttpServer() {
  fallback_ = [](const HttpRequest&) { return Reply(404, "not found"); };
}

HttpServer::~HttpServer() {
  Stop();
  // Connection threads use the context, so it is freed only after Stop has joined them; null is
  // accepted for a plain server.
  SSL_CTX_free(tls_);
}

utils::Status HttpServer::StartTls(const std::string& cert_file, const std::string& key_file) {
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hangs up early must not end
  // the test program.
  std::signal(SIGPIPE, SIG_IGN);
  tls_ = SSL_CTX_new(TLS_server_method());
  if (tls_ == nullptr) return utils::Status::Error("SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return utils::Status::Error("cannot load " + cert_file + " and " + key_file);
  }
  return Start();
}

utils::Status HttpServer::Start() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Errno("pipe");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Errno("bind 127.0.0.1:0");
  if (::listen(listen_fd_, 128) != 0) return Errno("listen");
  socklen_t len = sizeof addr;
  // Port 0 was bound, so the port the system chose has to be read back before Url can name it.
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Errno("getsockname");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return utils::Status::Ok();
}

void HttpServer::Stop() {
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    // A repeated call does nothing, which lets the destructor follow an explicit Stop.
    if (stopping_) return;
    stopping_ = true;
    // Shutdown rather than close: a thread blocked in a read or write returns, while the
    // descriptor stays open until its own Serve closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (wake_[1] >= 0) {
    // The byte is never read, so the pipe stays readable for the acceptor and for every connection
    // that polls it.
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    // With the acceptor joined, no thread can be added any more. The list is taken out under the
    // lock but joined without it, because each Serve needs mu_ for its cleanup and would otherwise
    // deadlock with Stop.
    std::lock_guard lock(mu_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  // Closed last, since the threads joined above poll these descriptors.
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string HttpServer::Url(std::string_view path) const {
  return (tls_ != nullptr ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

void HttpServer::Handle(const std::string& path, HttpResponse response) {
  HandleFunc(path, [response](const HttpRequest&) { return response; });
}

void HttpServer::HandleFunc(const std::string& path, HttpHandler handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

void HttpServer::SetDefault(HttpResponse response) {
  std::lock_guard lock(mu_);
  fallback_ = [response](const HttpRequest&) { return response; };
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool HttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so requests recorded earlier count and a satisfied
  // call returns at once.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // One lock covers the stop check and the registration. A socket is thus either listed in time
    // for Stop to shut it down or closed here, and no thread starts after Stop has set the flag.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool HttpServer::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the condition's final value, hence the negation. A zero delay returns at
  // once, with true unless the server is stopping.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// Records the request before running its handler, so WaitForRequests can return while the answer
// is still pending. The handler is copied under the lock and called without it: a slow one does
// not hold up other connections, and it may itself call methods that take mu_, such as HandleFunc.
HttpResponse HttpServer::Answer(const HttpRequest& req) {
  HttpHandler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    auto it = routes_.find(req.path);
    handler = it != routes_.end() ? it->second : fallback_;
  }
  cv_.notify_all();
  return handler(req);
}

void HttpServer::Serve(int fd) {
  Conn conn{fd};
  if (tls_ != nullptr) {
    // A failed handshake (the client refused the certificate, say) ends the connection unanswered.
    conn.ssl = SSL_new(tls_);
    if (conn.ssl != nullptr && SSL_set_fd(conn.ssl, fd) == 1 && SSL_accept(conn.ssl) == 1) {
      Exchange(conn);
      SSL_shutdown(conn.ssl);
    }
    // Accepts null, which covers a failed SSL_new. It leaves the socket open, because SSL_set_fd
    // does not hand over ownership.
    SSL_free(conn.ssl);
  } else {
    Exchange(conn);
  }
  // The descriptor leaves the list and is closed under the same lock. Otherwise Stop could shut
  // down a number the system had already given to another socket.
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void HttpServer::Exchange(Conn& conn) {
  // Reads more bytes into buf; false on close, error or stop.
  auto fill = [this, &conn](std::string* buf) {
    pollfd fds[2] = {{conn.fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The wake pipe is looked at before the socket, so a stop wins even when data has arrived.
    if (!conn.Buffered() && (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0)) return false;
    char chunk[4096];
    const ssize_t n = conn.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
    return true;
  };
  auto send_all = [&conn](std::string_view data) {
    // A write may take only part of the data, so the rest is offered again until nothing is left.
    while (!data.empty()) {
      const ssize_t n = conn.Write(data);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };

  std::string buf;
  size_t head_end;
  // The limit is checked before each read, so the buffer can exceed it by up to one 4096-byte
  // chunk. Past it, or when the client closes early, the connection ends without an answer.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (buf.size() > kMaxHeadBytes || !fill(&buf)) return;
  HttpRequest req;
  size_t want = 0;
  if (!ParseHead(buf.substr(0, head_end), &req) || !ParseLength(req.Header("Content-Length"), &want)) {
    send_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // Drops the head and its four-byte terminator; what remains is the part of the body that came
  // with the same reads.
  buf.erase(0, head_end + 4);
  while (buf.size() < want)
    if (!fill(&buf)) return;
  // Bytes beyond the announced length are ignored, as the connection carries no second request.
  req.body = buf.substr(0, want);

  const HttpResponse resp = Answer(req);
  if (!Sleep(resp.delay)) return;
  std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + ReasonPhrase(resp.status) + "\r\n";
  for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!send_all(head) || !Sleep(resp.body_delay)) return;
  const std::string_view body(resp.body);
  // The head has already announced the full size. A truncated 9-byte body sends 9 / 2 = 4 bytes,
  // and the client sees the connection end early.
  send_all(resp.truncate_body ? body.substr(0, body.size() / 2) : body);
}

}  // namespace testsupport
