/*
 * Holds independent helpers for files, text, digests and local time. They keep no state between
 * calls; what they share is by calls: EscapeJson is a table run through ReplaceStrings,
 * InStringSlice compares through TrimSpace, and NowText formats through TimeText.
 */
#include "internal/base/utils/utils.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>


namespace utils {

bool FileExist(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Other errors count as existing: a path below a plain file fails with ENOTDIR and gives true.
  return errno != ENOENT && errno != EACCES;
}

Status CreateDirTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Status::Io("创建目录失败:" + path + ": " + ec.message());
  return Status::Ok();
}

std::string RandString(size_t n) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937_64 gen(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out(n, '0');
  for (auto& c : out) c = kAlphabet[pick(gen)];
  return out;
}

std::string Md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // len is 16 for MD5, and each byte gives two digits, high half first.
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string ReplaceStrings(const std::string& text, const std::vector<std::string>& olds,
                           const std::vector<std::string>& news) {
  if (text.empty() || olds.size() != news.size()) return text;
  constexpr int kMaxPerPair = 1000;
  std::string out = text;
  // Each pair works on the result of the one before, so a later pair also changes text that an
  // earlier one put in.
  for (size_t i = 0; i < olds.size(); ++i) {
    const std::string& from = olds[i];
    // An empty text is found at every position without moving forward, so it would insert the new
    // text up to the limit.
    if (from.empty()) continue;
    std::string next;
    size_t pos = 0;
    int done = 0;
    while (done < kMaxPerPair) {
      const size_t hit = out.find(from, pos);
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos);
      next += news[i];
      // The search goes on behind the match in the old text. Inserted text is not searched again
      // for the same pair, so replacing "a" by "aa" comes to an end.
      pos = hit + from.size();
      ++done;
    }
    // Adds what follows the last match, or what is left once the limit is reached.
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  // Text of nothing but blanks gives an empty view. Otherwise the view points into the caller's
  // text and is valid only as long as that is.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool InStringSlice(const std::vector<std::string>& items, std::string_view text) {
  const std::string_view want = TrimSpace(text);
  for (const auto& item : items)
    if (TrimSpace(item) == want) return true;
  return false;
}

std::string EscapeJson(const std::string& text) {
  // The backslash must come first. Later, it would double the backslashes that the other pairs
  // have just added, turning a line feed into two backslashes and an n.
  static const std::vector<std::string> kOld = {"\\", "\b", "\f", "\n", "\r", "\t", "\""};
  static const std::vector<std::string> kNew = {"\\\\", "\\b", "\\f", "\\n", "\\r", "\\t", "\\\""};
  return ReplaceStrings(text, kOld, kNew);
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t hit = s.find(sep, start);
    // Added before the end test, so the last piece is kept even when empty: "3,,4" gives three
    // pieces, and an empty text gives one empty piece.
    out.emplace_back(s.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start));
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return out;
}

std::string TimeText(long long unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// time() reads a clock that may lag the real one by a tick: just after midnight it can still say
// 23:59:59 of the day before.
std::string NowText() {
  return TimeText(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool ParseTimeText(std::string_view text, long long* unix_seconds) {
  std::tm tm{};
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr) return false;
  // Lets mktime find out whether daylight saving time applies on that date; the 0 from the
  // initialisation would claim standard time and shift summer times by an hour.
  tm.tm_isdst = -1;
  *unix_seconds = static_cast<long long>(std::mktime(&tm));
  return true;
}

std::string PathEscape(std::string_view segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. Unsigned,
  // because a negative char would give a negative table index.
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace utils
