/*
 * Turns the bodies of the service's answers into typed results, working on strings alone. Each
 * body is parsed with exceptions off, so text that is not JSON becomes a discarded value; that
 * value is no object, and the lookups in StringAt and WholeAt then find nothing. Each reader
 * decides what a missing field means: an error where the caller cannot go on without it, otherwise
 * a default or an empty string. RecordText and ReadRecord are a pair and must agree on field names
 * and kinds, or a kept upload cannot be resumed.
 */
#include "internal/clients/cloudstore/qiniu_answers.h"

#include <nlohmann/json.hpp>

#include "internal/base/utils/format.h"

namespace cloudstore {
namespace {

using nlohmann::json;

// The value under key when it is a string.
std::optional<std::string> StringAt(const json& j, const char* key) {
  // Covers arrays, numbers and the discarded value of a failed parse, so callers may pass any
  // parse result without checking it first.
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value under key when it is a whole number within int64_t. Numbers of another kind (a
// fraction, or a whole number beyond the range) are not converted: the conversion would be
// undefined for them.
std::optional<int64_t> WholeAt(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  // nlohmann counts unsigned numbers as integers too, and its parser stores whole numbers without
  // a minus sign as unsigned. So -5 is taken here, 1700604800 on the next line, and
  // 18446744073709551615 by neither.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t{INT64_MAX}) return static_cast<int64_t>(it->get<uint64_t>());
  return std::nullopt;
}

// The scheme of the region query host serves the hosts it names, which come without one.
std::string WithScheme(const std::string& uc, const std::string& domain) {
  if (domain.find("://") != std::string::npos) return domain;
  const auto pos = uc.find("://");
  return (pos == std::string::npos ? "https" : uc.substr(0, pos)) + "://" + domain;
}

std::string FirstDomain(const json& host, const char* service) {
  // The order of the checks matters: on a const json, operator[] with an absent key is undefined
  // behaviour, so contains() has to come before each lookup.
  if (!host.is_object() || !host.contains(service) || !host[service].is_object() || !host[service].contains("domains"))
    return "";
  const auto& domains = host[service]["domains"];
  return domains.is_array() && !domains.empty() && domains[0].is_string() ? domains[0].get<std::string>() : "";
}

}  // namespace

std::string ServiceText(const std::string& body, long status) {
  const auto parsed = json::parse(body, nullptr, false);
  // An "error" that is present but empty does not bring in the body; it leads to the "no error
  // text" wording below.
  std::string text = StringAt(parsed, "error").value_or(body.substr(0, 200));
  return text.empty() ? utils::Sprintf("no error text (HTTP %d)", status) : text;
}

utils::Result<RegionHosts> ReadRegionAnswer(const std::string& body, const std::string& uc_host,
                                            const std::string& up_fallback, const std::string& rsf_fallback) {
  const auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("hosts") || !parsed["hosts"].is_array() || parsed["hosts"].empty()) {
    return utils::Status::Error("the answer names no region");
  }
  // An entry that is no object still counts as a region: FirstDomain gives "" for each service and
  // the fallbacks apply.
  const auto& host = parsed["hosts"][0];
  const std::string up = FirstDomain(host, "up");
  const std::string rsf = FirstDomain(host, "rsf");
  const std::string rs = FirstDomain(host, "rs");
  std::string io = FirstDomain(host, "io_src");
  if (io.empty()) io = FirstDomain(host, "io");
  return RegionHosts{up.empty() ? up_fallback : WithScheme(uc_host, up),
                     rsf.empty() ? rsf_fallback : WithScheme(uc_host, rsf),
                     rs.empty() ? std::string(kDefaultQiniuRsHost) : WithScheme(uc_host, rs),
                     io.empty() ? "" : WithScheme(uc_host, io)};
}

utils::Result<ListPage> ReadListPage(const std::string& body) {
  const auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("items") || !parsed["items"].is_array()) {
    return utils::Status::Error("the listing carries no items");
  }
  ListPage page;
  for (const auto& item : parsed["items"]) {
    auto key = StringAt(item, "key");
    // One item without a key fails the whole page, while a missing size or hash becomes 0 or "".
    if (!key) return utils::Status::Error("the listing holds an item without a key");
    page.items.push_back({std::move(*key), WholeAt(item, "fsize").value_or(0), StringAt(item, "hash").value_or("")});
  }
  page.marker = StringAt(parsed, "marker").value_or("");
  return page;
}

utils::Result<StoredObject> ReadStat(const std::string& key, const std::string& body) {
  const auto parsed = json::parse(body, nullptr, false);
  const auto size = WholeAt(parsed, "fsize");
  if (!size) return utils::Status::Error("the answer names no size of " + key);
  return StoredObject{key, *size, StringAt(parsed, "hash").value_or("")};
}

utils::Result<UploadStart> ReadUploadStart(const std::string& body, int64_t default_expire_at) {
  const auto parsed = json::parse(body, nullptr, false);
  auto id = StringAt(parsed, "uploadId");
  if (!id) return utils::Status::Error("the answer carries no upload id");
  return UploadStart{std::move(*id), WholeAt(parsed, "expireAt").value_or(default_expire_at)};
}

utils::Result<std::string> ReadPartAnswer(const std::string& body, const std::string& sent_md5) {
  const auto parsed = json::parse(body, nullptr, false);
  auto etag = StringAt(parsed, "etag");
  if (!etag) return utils::Status::Error("the answer carries no etag");
  // An answer without "md5" passes. One that is present must equal sent_md5 exactly, letter case
  // included, and a value that is no string counts as a mismatch.
  if (parsed.contains("md5") && parsed["md5"] != sent_md5) {
    return utils::Status::Error("the service received different bytes (md5 mismatch)");
  }
  return std::move(*etag);
}

std::string ReadCompletedHash(const std::string& body) {
  return StringAt(json::parse(body, nullptr, false), "hash").value_or("");
}

std::string RecordText(const Record& rec) {
  // Starts as an array, not null, so that a record without parts is written as [] and passes the
  // is_array check in ReadRecord.
  json parts = json::array();
  for (const auto& [n, etag] : rec.etags) parts.push_back({{"partNumber", n}, {"etag", etag}});
  return json{{"uploadId", rec.upload_id}, {"expireAt", rec.expire_at}, {"parts", parts}}.dump();
}

std::optional<Record> ReadRecord(const std::string& text) {
  const auto parsed = json::parse(text, nullptr, false);
  Record rec;
  auto id = StringAt(parsed, "uploadId");
  auto expire = WholeAt(parsed, "expireAt");
  if (!id || !expire || !parsed.contains("parts") || !parsed["parts"].is_array()) return std::nullopt;
  rec.upload_id = std::move(*id);
  rec.expire_at = *expire;
  for (const auto& p : parsed["parts"]) {
    const auto n = WholeAt(p, "partNumber");
    auto etag = StringAt(p, "etag");
    // One bad part discards the whole record. The upper bound keeps the cast to int below from
    // changing the number.
    if (!n || *n < 1 || *n > INT32_MAX || !etag) return std::nullopt;
    rec.etags[static_cast<int>(*n)] = std::move(*etag);
  }
  return rec;
}

}  // namespace cloudstore
