// Small shared functions used across both programs: file tests, folders, random text,
// MD5, text replacement and JSON escaping. No dependency on any other module but the debug print.
#pragma once

#include "internal/base/utils/status.h"

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// True when stat() succeeds, or fails for a reason other than "does not exist" and
// "permission denied".
bool FileExist(const std::string& path);

// Creates the folder and all missing parents (0777 before umask); an existing folder is no error.
utils::Status CreateDirTree(const std::string& path);

// n characters drawn uniformly from [0-9a-zA-Z] by a generator seeded from the clock.
std::string RandString(size_t n);

// MD5 of the bytes, 32 lowercase hex characters.
std::string Md5(std::string_view data);

// Replaces, pair by pair in order, each old text by its new text, at most 1000 times per pair.
// Returns the text unchanged when it is empty or the lists differ in length.
std::string ReplaceStrings(const std::string& text, const std::vector<std::string>& olds,
                           const std::vector<std::string>& news);

// True when the trimmed text equals one of the trimmed items.
bool InStringSlice(const std::vector<std::string>& items, std::string_view text);

// Backslash, backspace, form feed, line feed, carriage return, tab and double quote escaped
// for inclusion inside a JSON string.
std::string EscapeJson(const std::string& text);

// One path segment for a URL: every byte but A-Z a-z 0-9 - . _ ~ as %XX, so "/", "%", "?", "#",
// "@" and spaces in a name stay part of that name.
std::string PathEscape(std::string_view segment);

inline int BoolToInt(bool b) { return b ? 1 : 0; }

std::string_view TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);

// Local time now, or of a Unix time, as "YYYY-MM-DD HH:MM:SS".
std::string NowText();
std::string TimeText(long long unix_seconds);
// Parses "YYYY-MM-DD HH:MM:SS" (local time) to Unix seconds; false when malformed.
bool ParseTimeText(std::string_view text, long long* unix_seconds);

}  // namespace utils
