#include "internal/store/bakdata.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/utils/format.h"

namespace models {
namespace {

using nlohmann::json;

json ToJson(const TDBables& t) {
  json j = json::object();
  if (!t.Database.empty()) j["Dbanme"] = t.Database;
  if (!t.Tables.empty()) j["Tables"] = t.Tables;
  return j;
}

// Fills the fields one by one, so a field of the wrong type leaves the earlier ones decoded.
void FromJson(const json& j, TDBables* t) {
  if (!j.is_object()) throw std::invalid_argument("a table choice is not a map");
  if (auto it = j.find("Dbanme"); it != j.end()) t->Database = it->get<std::string>();
  if (auto it = j.find("Tables"); it != j.end()) t->Tables = it->get<std::vector<std::string>>();
}

// A selection mode stored as a number: whole and within int, also when written as a float (2.0).
// Anything else is refused; converting it would be undefined. Non-numbers fail in get<int>.
int SelectionMode(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d >= INT_MIN && d <= INT_MAX && d == std::trunc(d)))
      throw std::out_of_range("DBType " + v.dump() + " is not a whole number of int's range");
    return static_cast<int>(d);
  }
  if (v.is_number_unsigned() ? v.get<uint64_t>() > uint64_t{INT_MAX}
                             : v.is_number_integer() && (v.get<int64_t>() < INT_MIN || v.get<int64_t>() > INT_MAX))
    throw std::out_of_range("DBType " + v.dump() + " is beyond int's range");
  return v.get<int>();
}

// Deeper than any selection the console writes (a map, a list of table choices, a map, a list).
constexpr size_t kMaxNesting = 32;

// Walks the CBOR items without recursion and refuses nesting deeper than kMaxNesting, so that
// the decoder, which recurses once per level, never sees a stored value that could exhaust a
// thread's stack. Anything malformed is left for the decoder to report.
utils::Status CheckNesting(const std::string& bytes) {
  constexpr uint64_t kIndefinite = ~uint64_t{0};
  std::vector<uint64_t> open;  // items still due in each open array, map, tag or chunked string
  size_t pos = 0;
  while (pos < bytes.size()) {
    const auto initial = static_cast<unsigned char>(bytes[pos++]);
    const unsigned major = initial >> 5;
    const unsigned info = initial & 0x1f;
    bool item_done = true;
    if (initial == 0xff) {  // the break that closes an indefinite-length item
      if (open.empty() || open.back() != kIndefinite) return utils::Status::Ok();
      open.pop_back();
    } else {
      uint64_t arg = info;
      if (info >= 24 && info <= 27) {
        const size_t n = size_t{1} << (info - 24);
        if (bytes.size() - pos < n) return utils::Status::Ok();
        arg = 0;
        for (size_t i = 0; i < n; ++i) arg = (arg << 8) | static_cast<unsigned char>(bytes[pos++]);
      } else if (info == 31) {
        arg = kIndefinite;
      } else if (info > 27) {
        return utils::Status::Ok();
      }
      uint64_t due = 0;
      switch (major) {
        case 2:
        case 3:
          if (arg == kIndefinite) due = kIndefinite;
          else if (arg > bytes.size() - pos) return utils::Status::Ok();
          else pos += arg;
          break;
        case 4: due = arg; break;
        case 5: due = arg == kIndefinite ? arg : (arg > kIndefinite / 4 ? kIndefinite - 1 : arg * 2); break;
        case 6: due = 1; break;
        default: break;
      }
      if (due != 0) {
        open.push_back(due);
        if (open.size() > kMaxNesting)
          return utils::Status::Error(utils::Sprintf("decode backup selection: nested deeper than %d levels",
                                                     static_cast<int>(kMaxNesting)));
        item_done = false;
      }
    }
    while (item_done) {
      if (open.empty()) return utils::Status::Ok();  // the top item is complete
      if (open.back() == kIndefinite || --open.back() > 0) break;
      open.pop_back();
    }
  }
  return utils::Status::Ok();
}

}  // namespace

std::string EncodeBakData(const BackupSelection& data) {
  json j = json::object();
  if (!data.DBnames.empty()) j["DBnames"] = data.DBnames;
  if (data.DBType != 0) j["DBType"] = data.DBType;
  if (!data.Tables.empty()) {
    json tables = json::array();
    for (const auto& t : data.Tables) tables.push_back(ToJson(t));
    j["Tables"] = std::move(tables);
  }
  const std::vector<std::uint8_t> bytes = json::to_cbor(j);
  return std::string(bytes.begin(), bytes.end());
}

utils::Status DecodeBakData(BackupSelection* data, const std::string& encoded) {
  if (encoded.empty()) return utils::Status::Error("decode backup selection: no data");
  MORVIK_RETURN_IF_ERROR(CheckNesting(encoded));
  try {
    const json j = json::from_cbor(encoded.begin(), encoded.end());
    if (!j.is_object()) return utils::Status::Error("decode backup selection: not a map");
    if (auto it = j.find("DBnames"); it != j.end()) data->DBnames = it->get<std::vector<std::string>>();
    if (auto it = j.find("DBType"); it != j.end()) data->DBType = SelectionMode(*it);
    if (auto it = j.find("Tables"); it != j.end()) {
      if (!it->is_array()) return utils::Status::Error("decode backup selection: Tables is not a list");
      data->Tables.clear();
      for (const auto& t : *it) {
        data->Tables.emplace_back();
        FromJson(t, &data->Tables.back());
      }
    }
  } catch (const std::exception& e) {
    return utils::Status::Error(std::string("decode backup selection: ") + e.what());
  }
  return utils::Status::Ok();
}

}  // namespace models
