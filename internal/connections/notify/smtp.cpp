/*
 * Builds a mail as base64 text and delivers it with libcurl, one fresh connection per attempt.
 * SendMail formats the text once, then picks the transport: TLS from the first byte on the
 * implicit TLS port, otherwise STARTTLS, and a second attempt in clear only if the first could not
 * get TLS. During an attempt a debug callback gathers the login mechanisms the server offers and
 * its last answer. The second attempt depends on what the first one learned, since the offered
 * mechanisms decide whether the password may be used.
 */
#include "internal/connections/notify/smtp.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/clients/curlutil/curlutil.h"
#include "internal/connections/notify/template.h"

namespace notify {
namespace {

// Offered mechanisms are tried in curl's order among these: CRAM-MD5, then PLAIN, then LOGIN.
constexpr const char* kAuthMechanisms = "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN";
// The one of them that proves the password without sending it.
constexpr const char* kClearTextSafeMechanism = "AUTH=CRAM-MD5";
// The longest encoded line that MIME allows, not counting the CRLF.
constexpr size_t kBase64LineLength = 76;

// Every 3 bytes, or a last part of them, become 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// RFC 2047 form, so that a Chinese subject survives every relay.
std::string EncodeHeaderWord(const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text : "=?UTF-8?B?" + Base64(text) + "?=";
}

// A line break inside a header value would end that header and begin another one.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string DateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return buf;
}

// Twelve random bytes become 24 hex digits, so two mails do not share an id in practice.
std::string MessageId() {
  unsigned char raw[12];
  RAND_bytes(raw, sizeof raw);
  std::string hex;
  for (unsigned char b : raw) hex += utils::Sprintf("%02x", static_cast<unsigned>(b));
  return "<" + hex + "@morvik>";
}

// The part of the mail still to be sent; it only views the text, which must stay alive during the
// transfer.
struct Upload {
  std::string_view rest;
};

// Gives curl the next piece, at most size * count bytes, and moves the view past it. Once nothing
// is left it returns 0, which tells curl that the mail is complete.
size_t ReadUpload(char* buf, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, up->rest.size());
  std::memcpy(buf, up->rest.data(), n);
  up->rest.remove_prefix(n);
  return n;
}

// "[::1]" and "::1" are the same host; URLs need the brackets, address parsing must not see them.
std::string BareHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A colon can only mean an IPv6 address here, so "::1" and "[::1]" both become "[::1]", while
// names and IPv4 addresses stay as they are.
std::string UrlHost(const std::string& host) {
  const std::string bare = BareHost(host);
  return bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

enum class Security {
  kImplicitTls,  // TLS from the first byte (port 465)
  kStartTls,     // STARTTLS before anything else, or nothing at all
  kClear,        // the server offers no STARTTLS
};

// The outcome of one connection. OnDebug fills the last two fields while the transfer runs, and
// they keep their values when it fails.
struct Attempt {
  CURLcode code = CURLE_OK;
  std::string error;
  std::string offered_auth;  // the mechanisms of the server's EHLO answer, upper-cased
  std::string last_reply;    // the server's last answer line, as it came
};

// Collects the AUTH capability ("250-AUTH PLAIN LOGIN", or the old "250-AUTH=PLAIN") and the
// last answer from the server's lines; nothing of what the client sends is looked at.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* a = static_cast<Attempt*>(user);
  std::string line(data, size);
  // Stored before the length check and the upper-casing, so a short answer such as "250 OK" with
  // its CRLF, 8 bytes in all, is kept in its own case.
  a->last_reply = utils::TrimSpace(line);
  if (size < 9) return 0;
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
  // Position 3 is skipped because it holds '-' on a continued line and a space on the last one.
  // Position 8 separates the keyword from the list, so "250-AUTH PLAIN LOGIN" yields "PLAIN
  // LOGIN".
  if (line.compare(0, 3, "250") == 0 && line.compare(4, 4, "AUTH") == 0 && (line[8] == ' ' || line[8] == '=')) {
    a->offered_auth += " " + line.substr(9);
  }
  return 0;
}

// Compares whole tokens, so a longer name that merely contains the mechanism does not match.
// Trimming removes the line end left on the last token.
bool Offers(const std::string& offered, const std::string& mechanism) {
  for (const auto& token : utils::Split(offered, ' '))
    if (utils::TrimSpace(token) == mechanism) return true;
  return false;
}

// One connection. Empty `mechanisms`: no login at all.
Attempt Deliver(const SmtpServer& server, const std::string& url, const std::string& text, const MailMessage& msg,
                Security security, const std::string& mechanisms) {
  Attempt out;
  // Returns a copy of the attempt with what OnDebug has gathered, which SendMail still needs after
  // a failed STARTTLS.
  const auto fail = [&](CURLcode code, const std::string& why) {
    out.code = code;
    out.error = utils::Sprintf("%s: %s", url, why);
    return out;
  };
  curlutil::Handle curl = curlutil::NewHandle();
  if (!curl) return fail(CURLE_OUT_OF_MEMORY, "cannot create a mail client");
  CURL* c = curl.get();
  if (auto tls = curlutil::UseVerifiedTls(c, server.extra_ca_file); !tls.ok())
    return fail(CURLE_SSL_CACERT_BADFILE, tls.message());
  curl_slist* list = nullptr;
  for (const auto& to : msg.to) {
    // On failure curl returns null and leaves the old list alone, so that list has to be freed
    // here.
    curl_slist* next = curl_slist_append(list, to.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return fail(CURLE_OUT_OF_MEMORY, "out of memory for the receiver list");
    }
    list = next;
  }
  // curl does not copy the receiver list, so this owner must live until the transfer is over.
  const curlutil::Slist rcpt(list);

  // Starts at the beginning of the text for each attempt, so a second connection sends the whole
  // mail again.
  Upload upload{text};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL makes curl stop with CURLE_USE_SSL_FAILED rather than carry on in clear.
  // Implicit TLS needs no request here, since the smtps scheme already brings it.
  curl_easy_setopt(c, CURLOPT_USE_SSL, security == Security::kStartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE);
  if (!mechanisms.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, mechanisms.c_str());
  }
  const std::string from = "<" + msg.from + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kSmtpConnectTimeout.count()));
  // Together with the next option this ends a transfer that stays below 1 byte per second for the
  // whole stall timeout; there is no limit on the total time.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kSmtpStallTimeout.count()));
  // Deliveries run on several threads, and curl must not use signals for its timeouts there.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &out);
  // Without verbose mode curl never calls the debug callback, and both gathered fields would stay
  // empty.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  const CURLcode rc = curl_easy_perform(c);
  // The goodbye at clean-up is not the answer to the mail.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, nullptr);
  if (rc == CURLE_OK) return out;
  long reply = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  std::string detail = curlutil::ErrorText(rc, errbuf);
  // A code of 0 means that no server answer was received, so there is none to report.
  if (reply != 0) detail += utils::Sprintf(" (server reply %d)", reply);
  return fail(rc, detail);
}

}  // namespace

bool PasswordMayCrossInClear(const std::string& host) { return IsLoopback(BareHost(host)); }

utils::Result<std::string> FormatMail(const MailMessage& msg) {
  if (HasLineBreak(msg.from) || HasLineBreak(msg.subject))
    return utils::Status::Error("mail sender or subject holds a line break");
  // A comma would turn one entry into two addresses in the To header.
  for (const auto& to : msg.to)
    if (HasLineBreak(to) || to.find(',') != std::string::npos)
      return utils::Status::Error(utils::Sprintf("mail receiver \"%s\" is not a single address", EscapeJsonString(to)));
  std::string to_list;
  for (const auto& to : msg.to) to_list += (to_list.empty() ? "" : ", ") + to;

  std::string out;
  out += "From: " + msg.from + "\r\n";
  out += "To: " + to_list + "\r\n";
  out += "Subject: " + EncodeHeaderWord(msg.subject) + "\r\n";
  out += "Date: " + DateHeader() + "\r\n";
  out += "Message-ID: " + MessageId() + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/html; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "\r\n";
  const std::string body = Base64(msg.html_body);
  // A body of 100 bytes encodes to 136 characters, written as lines of 76 and 60. An empty body
  // adds no line, and the mail ends after the blank one.
  for (size_t i = 0; i < body.size(); i += kBase64LineLength) out += body.substr(i, kBase64LineLength) + "\r\n";
  return out;
}

// Makes at most two connections. On failure *reply is left untouched.
utils::Status SendMail(const SmtpServer& server, const MailMessage& msg, std::string* reply) {
  const auto done = [reply](const Attempt& a) {
    if (reply != nullptr) *reply = a.last_reply;
    return utils::Status::Ok();
  };
  const bool implicit_tls = server.port == kImplicitTlsPort;
  const std::string url =
      utils::Sprintf("%s://%s:%d", implicit_tls ? "smtps" : "smtp", UrlHost(server.host), server.port);
  if (msg.to.empty()) return utils::Status::Error(utils::Sprintf("%s: no receivers", url));
  auto text = FormatMail(msg);
  if (!text.ok()) return utils::Status::Error(utils::Sprintf("%s: %s", url, text.message()));

  if (implicit_tls) {
    const Attempt a = Deliver(server, url, *text, msg, Security::kImplicitTls, kAuthMechanisms);
    return a.code == CURLE_OK ? done(a) : utils::Status::Error(a.error);
  }
  const Attempt tls = Deliver(server, url, *text, msg, Security::kStartTls, kAuthMechanisms);
  if (tls.code == CURLE_OK) return done(tls);
  // Only a failure to obtain TLS leads to the attempt in clear. Other errors, such as a rejected
  // certificate or login, end here, so they never cause a fallback to an unencrypted connection.
  if (tls.code != CURLE_USE_SSL_FAILED) return utils::Status::Error(tls.error);

  // No STARTTLS: the mail goes in clear. The password may go with it only to this machine or by
  // CRAM-MD5, which never sends it; otherwise the mail goes without login, and a server that
  // insists on one refuses it.
  std::string mechanisms = kAuthMechanisms;
  // For a remote server offering "PLAIN LOGIN" this is true and the mail goes without login. If it
  // also offers CRAM-MD5, that becomes the only mechanism allowed. A loopback host keeps all
  // three.
  const bool withheld = !PasswordMayCrossInClear(server.host) && !Offers(tls.offered_auth, "CRAM-MD5");
  if (withheld) {
    mechanisms.clear();
  } else if (!PasswordMayCrossInClear(server.host)) {
    mechanisms = kClearTextSafeMechanism;
  }
  const Attempt clear = Deliver(server, url, *text, msg, Security::kClear, mechanisms);
  if (clear.code == CURLE_OK) return done(clear);
  // The hint is added only if the server offered some login, since otherwise the missing password
  // cannot explain the refusal.
  if (withheld && !utils::TrimSpace(tls.offered_auth).empty()) {
    return utils::Status::Error(clear.error + " (the server offers no STARTTLS, so the password was not sent in clear)");
  }
  return utils::Status::Error(clear.error);
}

}  // namespace notify
