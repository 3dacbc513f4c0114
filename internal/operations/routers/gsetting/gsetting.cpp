/*
 * Moves the storage settings between one form and several separately stored values. Reading blanks
 * the password and reports only whether one is set; saving checks the two optional switches first,
 * then writes value by value. Because the writes are separate, a failure midway leaves the earlier
 * ones in place.
 */
#include "internal/operations/routers/gsetting/gsetting.h"

#include <nlohmann/json.hpp>

#include "internal/base/logger/logger.h"

namespace routers::gsetting {
namespace {

constexpr const char* kSubject = "存储设置";

// The stored form: these members, in this order.
std::string CompactJson(const models::Compact& c) {
  // The ordered type keeps insertion order; plain nlohmann::json would sort the keys by name.
  nlohmann::ordered_json j;
  j["cpttype"] = c.CptType;
  j["cptlevel"] = c.CptLevel;
  j["cptmethod"] = c.Cptmethod;
  j["encsuanfa"] = c.EncSuanfa;
  j["pasd"] = c.Pasd;
  return j.dump();
}

}  // namespace

utils::Status GetStoreInfo(StorepathForm* out) {
  *out = StorepathForm{};
  out->Path = models::GSetting::StorePath().value_or("");
  // A password that does not decrypt is still a stored password: it reads as set.
  if (auto c = models::GSetting::GetCompact(models::SecretRead::kFlag); c.ok()) {
    out->Compact = *c;
    // Worked out before the two lines below clear the members it is read from.
    out->BHasPaw = !c->Pasd.empty() || c->PasdUnreadable;
    out->Compact.Pasd.clear();
    out->Compact.PasdUnreadable = false;
  } else {
    // Logged without returning, so the form goes on with default compression settings; the switch
    // reads further down do return, leaving the later fields at their defaults.
    logger::Errorf("%s#读取压缩设置失败#%s", kSubject, c.message());
  }
  auto on = models::GSetting::IsCompress();
  if (!on.ok()) {
    logger::Errorf("%s#读取压缩开关失败#%s", kSubject, on.message());
    return on.status();
  }
  out->IsCompress = *on;
  auto verify = models::GSetting::IsVerify();
  if (!verify.ok()) {
    logger::Errorf("%s#读取备份后校验开关失败#%s", kSubject, verify.message());
    return verify.status();
  }
  out->IsVerify = *verify;
  auto keep = models::GSetting::KeepPlain();
  if (!keep.ok()) {
    logger::Errorf("%s#读取保留未压缩的备份文件开关失败#%s", kSubject, keep.message());
    return keep.status();
  }
  // Any stored value other than "1", an empty one included, is shown as off.
  out->KeepPlain = *keep == "1" ? "1" : "0";
  return utils::Status::Ok();
}

utils::Status StorepathInfo(const StorepathForm& form) {
  // Both switches are checked ahead of the first write, so a bad value such as "2" leaves the
  // folder and compression settings unchanged too.
  if (!form.IsVerify.empty() && form.IsVerify != "0" && form.IsVerify != "1") {
    return utils::Status::Error("备份后校验只能是0或1，不是" + form.IsVerify);
  }
  if (!form.KeepPlain.empty() && form.KeepPlain != "0" && form.KeepPlain != "1") {
    return utils::Status::Error("保留未压缩的备份文件只能是0或1，不是" + form.KeepPlain);
  }
  // A typed password wins over BPawNull: "abc" is stored even with the flag set, while an empty
  // one is stored only when the flag is set.
  const bool keep = form.Compact.Pasd.empty() && !form.BPawNull;
  MORVIK_RETURN_IF_ERROR(models::GSetting::UpdateStorePath(form.Path));
  // Kept as it is stored, so keeping it never needs to decrypt it.
  MORVIK_RETURN_IF_ERROR(keep ? models::GSetting::UpdateCompactKeepPassword(form.Compact)
                              : models::GSetting::UpdateCompact(CompactJson(form.Compact)));
  MORVIK_RETURN_IF_ERROR(models::GSetting::UpdateIsCompress(form.IsCompress));
  if (!form.IsVerify.empty()) MORVIK_RETURN_IF_ERROR(models::GSetting::UpdateIsVerify(form.IsVerify));
  if (form.KeepPlain.empty()) return utils::Status::Ok();
  return models::GSetting::UpdateKeepPlain(form.KeepPlain);
}

}  // namespace routers::gsetting
