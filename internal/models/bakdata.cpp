/*
 * Turns a backup selection into a CBOR map held in a string, and back. Encoding leaves out empty
 * fields, and decoding leaves the target's value alone where a key is absent, so a faithful round
 * trip needs a fresh target. Decoding failures come back as a status, though fields read before
 * the failure stay changed.
 */
#include "internal/models/bakdata.h"

#include <nlohmann/json.hpp>

#include "internal/modules/configdbg/configdbg.h"

namespace models {
namespace {

using nlohmann::json;

json ToJson(const TDBables& t) {
  json j = json::object();
  if (!t.Dbanme.empty()) j["Dbanme"] = t.Dbanme;
  if (!t.Tables.empty()) j["Tables"] = t.Tables;
  return j;
}

// Fills the fields one by one, so a field of the wrong type leaves the earlier ones decoded.
void FromJson(const json& j, TDBables* t) {
  // Thrown to reach the catch in Getbakdata, which turns it into an error status.
  if (!j.is_object()) throw std::invalid_argument("a table choice is not a map");
  if (auto it = j.find("Dbanme"); it != j.end()) t->Dbanme = it->get<std::string>();
  if (auto it = j.find("Tables"); it != j.end()) t->Tables = it->get<std::vector<std::string>>();
}

}  // namespace

// A selection with nothing set still encodes to the single byte of an empty map, never to an empty
// string, which Getbakdata refuses.
std::string EncodeBakData(const TBakBobData& data) {
  json j = json::object();
  if (!data.DBnames.empty()) j["DBnames"] = data.DBnames;
  if (data.DBType != 0) j["DBType"] = data.DBType;
  if (!data.Tables.empty()) {
    json tables = json::array();
    for (const auto& t : data.Tables) tables.push_back(ToJson(t));
    j["Tables"] = std::move(tables);
  }
  const std::vector<std::uint8_t> bytes = json::to_cbor(j);
  // The string holds raw bytes and may contain zeros, so its length must travel with it.
  return std::string(bytes.begin(), bytes.end());
}

utils::Status Getbakdata(TBakBobData* data, const std::string& encoded) {
  configdbg::Println("传递的编码数据为：", encoded);
  if (encoded.empty()) return utils::Status::Error("decode backup selection: no data");
  try {
    // Throws on malformed input and on bytes left over after the map.
    const json j = json::from_cbor(encoded.begin(), encoded.end());
    if (!j.is_object()) return utils::Status::Error("decode backup selection: not a map");
    if (auto it = j.find("DBnames"); it != j.end()) data->DBnames = it->get<std::vector<std::string>>();
    if (auto it = j.find("DBType"); it != j.end()) data->DBType = it->get<int>();
    if (auto it = j.find("Tables"); it != j.end()) {
      if (!it->is_array()) return utils::Status::Error("decode backup selection: Tables is not a list");
      // A list in the data replaces the target's tables instead of adding to them.
      data->Tables.clear();
      for (const auto& t : *it) {
        data->Tables.emplace_back();
        FromJson(t, &data->Tables.back());
      }
    }
  } catch (const std::exception& e) {
    return utils::Status::Error(std::string("decode backup selection: ") + e.what());
  }
  configdbg::Println(data->DBType, data->DBnames.size(), data->Tables.size());
  return utils::Status::Ok();
}

}  // namespace models
