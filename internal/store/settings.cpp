/*
 * Reads and writes configuration rows in key-value tables, some of whose values are JSON objects.
 * Readers fetch the rows of one code in id order, so a later row overrides an earlier one, and
 * take JSON members leniently. The Create methods, UpdateMailServer and UpdateCompact seal a
 * password before it is written; MailSettings and GetCompact decrypt it on the way out. Updates of
 * g_setting need an existing row, while Put and UpdateMailServer insert a setting row when none
 * matches.
 */
#include "internal/store/settings.h"

#include <nlohmann/json.hpp>

#include "internal/base/utils/format.h"
#include "internal/store/schema.h"

namespace models {
namespace {

using nlohmann::ordered_json;

constexpr const char* kCompactCode = "compact";
constexpr const char* kStorePathCode = "basepath";
constexpr const char* kIsCompressCode = "IsCompressCode";

// Reads one member when it is present and of the right type; anything else leaves the field.
template <class V>
void Member(const ordered_json& j, const char* name, V* out) {
  // find() on a value that is not an object returns end(), so callers may pass the null that
  // ParseObject gives for bad text.
  const auto it = j.find(name);
  if (it == j.end()) return;
  try {
    *out = it->template get<V>();
  } catch (const ordered_json::exception&) {
  }
}

ordered_json ParseObject(const std::string& text) {
  // With exceptions off, broken text parses to a discarded value. That and valid non-objects such
  // as [1] both come back as null, while {} stays an object, so is_null() is the callers' one
  // test.
  ordered_json j = ordered_json::parse(text, nullptr, false);
  return j.is_object() ? j : ordered_json();
}

// Seals the named member of a JSON object. Text that is not a JSON object carries no member we
// could find and is kept as it is; an empty member means "no password" and stays empty. A
// password that happens to start like a sealed value is sealed like any other.
utils::Result<std::string> SealMember(const Lease& lease, const std::string& text, const char* member) {
  ordered_json j = ParseObject(text);
  if (j.is_null()) return text;
  const auto it = j.find(member);
  if (it == j.end() || !it->is_string()) return text;
  const std::string plain = it->get<std::string>();
  if (plain.empty()) return text;
  auto sealed = lease.secrets().Seal(plain);
  if (!sealed.ok()) return sealed.status();
  *it = *sealed;
  // ordered_json keeps the members in their stored order, so only the sealed member's value
  // changes.
  return j.dump();
}

utils::Result<std::string> OpenSecret(const std::string& stored, const std::string& what) {
  // A clear value returns before the store is needed at all.
  if (!SecretBox::IsSealed(stored)) return stored;
  auto store = CurrentStore();
  if (!store.ok()) return store.status();
  auto plain = (*store)->secrets().Open(stored);
  if (!plain.ok()) return utils::Status::Error(what + ": " + plain.message());
  return plain;
}

// Inserts a key-value row, sealing the named JSON member first when the row carries one.
template <class T>
utils::Result<int64_t> InsertKeyValue(const Table<T>& table, T* row, const char* secret_member) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  if (secret_member != nullptr) {
    // Sealing comes before the insert, so a failure here writes no row rather than one with a
    // clear password.
    auto sealed = SealMember(*lease, row->Value, secret_member);
    if (!sealed.ok()) return utils::Status::Error("insert into " + table.def().name() + ": " + sealed.message());
    // The sealed text goes into a copy: the caller's row keeps its clear value and only receives
    // the new Id.
    T stored = *row;
    stored.Value = std::move(*sealed);
    auto id = Insert(*lease, table, &stored);
    if (id.ok()) row->Id = stored.Id;
    return id;
  }
  return Insert(*lease, table, row);
}

// Every row of one code, in store order.
template <class T>
utils::Result<std::vector<T>> RowsOf(const Table<T>& table, const std::string& code) {
  // Callers depend on the ascending id order to let the newest of several rows win.
  return Select(table, Where().And("code = ?", {{code}}), " ORDER BY id");
}

// The value of the last g_setting row whose code and key are both `code`; empty when none.
utils::Result<std::string> GValue(const std::string& code) {
  auto rows = RowsOf(GSettingTable(), code);
  if (!rows.ok()) return rows.status();
  // The loop has no early exit, because the last match is wanted. A missing row and a row with an
  // empty value look the same to the caller.
  std::string value;
  for (const auto& r : *rows)
    if (r.Key == code) value = r.Value;
  return value;
}

// Only existing rows are changed. A missing seed row is reported, so a setting the operator
// saved is never silently dropped.
utils::Status GUpdate(const std::string& code, const std::string& value, const char* secret_member = nullptr) {
  const std::string what = "update g_setting " + code + ": ";
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  std::string stored = value;
  if (secret_member != nullptr) {
    auto sealed = SealMember(*lease, value, secret_member);
    if (!sealed.ok()) return utils::Status::Error(what + sealed.message());
    stored = std::move(*sealed);
  }
  // These rows carry the code as their key too. Duplicates are all changed, so GValue finds the
  // new value whichever row is last.
  auto n = (*lease)->Exec("UPDATE g_setting SET value = ? WHERE code = ? AND key = ?", {{stored}, {code}, {code}});
  if (!n.ok()) return utils::Status::Error(what + n.message());
  if (n->rows == 0) return utils::Status::Error(what + "the setting row does not exist");
  return utils::Status::Ok();
}

}  // namespace

utils::Result<int64_t> Setting::Create() {
  // Only the mail/server row is a JSON object with a password to seal; other rows are inserted as
  // given.
  return InsertKeyValue(SettingTable(), this, Code == "mail" && Key == "server" ? "password" : nullptr);
}

utils::Result<Setting::SlackSettings> Setting::Slack() {
  auto rows = RowsOf(SettingTable(), "slack");
  if (!rows.ok()) return rows.status();
  SlackSettings out;
  for (const auto& r : *rows) {
    // The highest id wins among repeated url or template rows. Any other key counts as a channel,
    // which carries its row id along with the value.
    if (r.Key == "url") out.Url = r.Value;
    else if (r.Key == "template") out.Template = r.Value;
    else out.Channels.push_back({r.Id, r.Value});
  }
  return out;
}

// The result is built in a local and moved to *mail at the end, so after an error the caller holds
// a default Mail, never a half-filled one.
utils::Status Setting::MailSettings(Mail* mail) {
  *mail = Mail{};
  auto rows = RowsOf(SettingTable(), "mail");
  if (!rows.ok()) return rows.status();
  Mail out;
  for (const auto& r : *rows) {
    if (r.Key == "server") {
      const ordered_json j = ParseObject(r.Value);
      // A server row that is not a JSON object is skipped, not reported.
      if (j.is_null()) continue;
      Member(j, "host", &out.Host);
      Member(j, "port", &out.Port);
      Member(j, "user", &out.User);
      Member(j, "password", &out.Password);
      Member(j, "template", &out.Template);
      if (auto it = j.find("mail_users"); it != j.end() && it->is_array()) {
        // A list inside the server row replaces the users gathered from rows with lower ids; user
        // rows with higher ids are appended to it.
        out.MailUsers.clear();
        for (const auto& u : *it) {
          MailUser user;
          // An element that is not an object still adds a default user, so the list keeps its
          // length.
          if (u.is_object()) {
            Member(u, "id", &user.Id);
            Member(u, "username", &user.Username);
            Member(u, "email", &user.Email);
          }
          out.MailUsers.push_back(std::move(user));
        }
      }
      // A clear password passes through unchanged. One that cannot be decrypted fails the whole
      // read.
      auto password = OpenSecret(out.Password, "mail server password");
      if (!password.ok()) return password.status();
      out.Password = std::move(*password);
    } else if (r.Key == "template") {
      // Overrides the template member of a server row with a lower id, and is overridden by one
      // with a higher id.
      out.Template = r.Value;
    } else if (r.Key == "user") {
      MailUser user;
      const ordered_json j = ParseObject(r.Value);
      Member(j, "username", &user.Username);
      Member(j, "email", &user.Email);
      // The id is the row's own, not one from the JSON. A value that cannot be parsed still yields
      // a user with this id.
      user.Id = r.Id;
      out.MailUsers.push_back(std::move(user));
    }
  }
  *mail = std::move(out);
  return utils::Status::Ok();
}

utils::Result<Setting::WebhookSettings> Setting::Webhook() {
  auto rows = RowsOf(SettingTable(), "webhook");
  if (!rows.ok()) return rows.status();
  WebhookSettings out;
  for (const auto& r : *rows) {
    // Rows with other keys are ignored here, unlike in Slack().
    if (r.Key == "url") out.Url = r.Value;
    else if (r.Key == "template") out.Template = r.Value;
  }
  return out;
}

utils::Result<std::vector<Setting>> Setting::Rows(const std::string& code) { return RowsOf(SettingTable(), code); }

utils::Result<bool> Setting::Find(int64_t id, Setting* out) { return FindById(SettingTable(), id, out); }

utils::Status Setting::Put(const std::string& code, const std::string& key, const std::string& value) {
  const std::string what = "update setting " + code + "/" + key + ": ";
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  // Only the newest duplicate changes: of ids 3 and 7, row 7. Without a match max(id) is NULL,
  // which equals no id, so zero rows are changed and the insert below runs under the same lease.
  auto n = (*lease)->Exec("UPDATE setting SET value = ? WHERE id = (SELECT max(id) FROM setting WHERE code = ? AND key = ?)",
                          {{value}, {code}, {key}});
  if (!n.ok()) return utils::Status::Error(what + n.message());
  if (n->rows > 0) return utils::Status::Ok();
  Setting row;
  row.Code = code;
  row.Key = key;
  row.Value = value;
  auto id = Insert(*lease, SettingTable(), &row);
  return id.ok() ? utils::Status::Ok() : utils::Status::Error(what + id.message());
}

utils::Status Setting::UpdateValue(int64_t id, const std::string& value) {
  auto n = ExecWrite("UPDATE setting SET value = ? WHERE id = ?", {{value}, {id}});
  if (!n.ok()) return utils::Status::Error(utils::Sprintf("update setting %d: %s", id, n.message()));
  return utils::Status::Ok();
}

utils::Status Setting::Delete(int64_t id) {
  auto n = DeleteById(SettingTable().def(), id);
  return n.ok() ? utils::Status::Ok() : n.status();
}

utils::Status Setting::UpdateMailServer(const std::string& host, int port, const std::string& user,
                                        const std::string& password) {
  auto lease = WriteLease();
  if (!lease.ok()) return lease.status();
  auto rows = (*lease)->Query("SELECT id, value FROM setting WHERE code = 'mail' AND key = 'server' ORDER BY id DESC LIMIT 1", {});
  if (!rows.ok()) return utils::Status::Error("read setting mail/server: " + rows.message());
  // Zero stands for "no row yet" and selects the insert at the end.
  int64_t id = 0;
  ordered_json j = ordered_json::object();
  if (!rows->empty()) {
    id = std::get<int64_t>(rows->at(0).at(0));
    if (const auto* text = std::get_if<std::string>(&rows->at(0).at(1)); text != nullptr) {
      const ordered_json old = ParseObject(*text);
      // Starting from the stored object keeps the members this call does not set, such as template
      // and mail_users. Unparsable text is replaced by a new object.
      if (!old.is_null()) j = old;
    }
  }
  j["host"] = host;
  j["port"] = port;
  j["user"] = user;
  // An empty password means "leave it alone": the stored text, sealed or not, goes back as it was.
  // Only when there is no such member is an empty one added.
  if (!password.empty()) {
    auto sealed = lease->secrets().Seal(password);
    if (!sealed.ok()) return utils::Status::Error("seal the mail server password: " + sealed.message());
    j["password"] = *sealed;
  } else if (!j.contains("password")) {
    j["password"] = "";
  }
  if (id != 0) {
    auto n = (*lease)->Exec("UPDATE setting SET value = ? WHERE id = ?", {{j.dump()}, {id}});
    return n.ok() ? utils::Status::Ok() : utils::Status::Error("update setting mail/server: " + n.message());
  }
  Setting row;
  row.Code = "mail";
  row.Key = "server";
  row.Value = j.dump();
  auto added = Insert(*lease, SettingTable(), &row);
  return added.ok() ? utils::Status::Ok() : utils::Status::Error("insert into setting mail/server: " + added.message());
}

utils::Result<int64_t> GSetting::Create() {
  // The code alone decides here, whereas Setting::Create also looks at the key.
  return InsertKeyValue(GSettingTable(), this, Code == kCompactCode ? "pasd" : nullptr);
}

utils::Result<std::string> GSetting::StorePath() { return GValue(kStorePathCode); }

// Fails when the row is missing, since GUpdate never inserts; the other plain g_setting updates
// below behave the same way.
utils::Status GSetting::UpdateStorePath(const std::string& path) { return GUpdate(kStorePathCode, path); }

utils::Result<models::Compact> GSetting::GetCompact(SecretRead secrets) {
  auto value = GValue(kCompactCode);
  if (!value.ok()) return value.status();
  models::Compact c;
  const ordered_json j = ParseObject(*value);
  // A missing row or unusable text gives the default settings, not an error.
  if (j.is_null()) return c;
  Member(j, "cpttype", &c.CptType);
  Member(j, "cptlevel", &c.CptLevel);
  Member(j, "cptmethod", &c.Cptmethod);
  Member(j, "encsuanfa", &c.EncSuanfa);
  Member(j, "pasd", &c.Pasd);
  auto pasd = OpenSecret(c.Pasd, "archive password");
  // With kFlag an unreadable password is cleared and marked, so the caller still gets the other
  // settings; otherwise the decryption error is returned.
  if (pasd.ok()) {
    c.Pasd = std::move(*pasd);
  } else if (secrets == SecretRead::kFlag) {
    c.Pasd.clear();
    c.PasdUnreadable = true;
  } else {
    return pasd.status();
  }
  return c;
}

utils::Status GSetting::UpdateCompact(const std::string& json) {
  // Checked here because SealMember passes text that is not an object through unchanged, and
  // GUpdate would store it.
  if (ParseObject(json).is_null()) return utils::Status::Error("update g_setting compact: the value is not a JSON object");
  return GUpdate(kCompactCode, json, "pasd");
}

utils::Status GSetting::UpdateCompactKeepPassword(const models::Compact& c) {
  auto stored = GValue(kCompactCode);
  if (!stored.ok()) return stored.status();
  std::string pasd;
  // Takes the stored text without decrypting it, so even a password that the current key cannot
  // open is preserved. c.Pasd is ignored, and a missing member becomes an empty string.
  Member(ParseObject(*stored), "pasd", &pasd);
  ordered_json j;
  j["cpttype"] = c.CptType;
  j["cptlevel"] = c.CptLevel;
  j["cptmethod"] = c.Cptmethod;
  j["encsuanfa"] = c.EncSuanfa;
  j["pasd"] = pasd;
  // No secret member is named: the password is already in its stored form, and sealing it again
  // would wrap "enc1:" text in a second layer that one Open does not remove.
  return GUpdate(kCompactCode, j.dump());
}

utils::Result<std::string> GSetting::IsCompress() { return GValue(kIsCompressCode); }

utils::Status GSetting::UpdateIsCompress(const std::string& value) { return GUpdate(kIsCompressCode, value); }

utils::Result<std::string> GSetting::IsVerify() { return GValue(kIsVerifyCode); }

utils::Status GSetting::UpdateIsVerify(const std::string& value) { return GUpdate(kIsVerifyCode, value); }

utils::Result<std::string> GSetting::KeepPlain() { return GValue(kKeepPlainCode); }

utils::Status GSetting::UpdateKeepPlain(const std::string& value) { return GUpdate(kKeepPlainCode, value); }

utils::Result<std::string> GSetting::ParallelDumps() { return GValue(kParallelDumpsCode); }

utils::Status GSetting::UpdateParallelDumps(const std::string& value) { return GUpdate(kParallelDumpsCode, value); }

// No member is sealed for this table, so the value is stored exactly as given.
utils::Result<int64_t> CliSetting::Create() { return InsertKeyValue(CliSettingTable(), this, nullptr); }

}  // namespace models
