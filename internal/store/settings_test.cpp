/*
 * Drives the setting and g_setting accessors against a store and checks both ends of a write: what
 * the typed readers hand back, and what the raw SQL helpers find in the table. Both suite names
 * are aliases of one fixture; its tests expect setting to start empty and g_setting to hold seed
 * rows. Rows planted through Create or the update methods have their passwords sealed, while rows
 * planted through Raw bypass sealing and can hold clear, broken or undecryptable values.
 */
#include "internal/store/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/store_fixture.h"

namespace models {
namespace {

using SettingTest = testsupport::StoreTest;

// Goes through Create, so a mail server password is sealed on the way in. The returned record
// carries the new Id, which tests compare with the ids the readers report.
Setting Row(const std::string& code, const std::string& key, const std::string& value) {
  Setting s;
  s.Code = code;
  s.Key = key;
  s.Value = value;
  EXPECT_TRUE(s.Create().ok()) << code << "/" << key;
  return s;
}

TEST_F(SettingTest, EmptyTableGivesEmptySettingsAndNoError) {
  auto slack = Setting::Slack();
  ASSERT_TRUE(slack.ok());
  EXPECT_TRUE(slack->Url.empty());
  EXPECT_TRUE(slack->Template.empty());
  EXPECT_TRUE(slack->Channels.empty());
  Mail mail;
  // Stale content proves that MailSettings resets the record; on a fresh one, a reader that just
  // skipped absent rows would pass too.
  mail.Host = "left over";
  ASSERT_TRUE(Setting::MailSettings(&mail).ok());
  EXPECT_TRUE(mail.Host.empty());
  EXPECT_TRUE(mail.MailUsers.empty());
  auto hook = Setting::Webhook();
  ASSERT_TRUE(hook.ok());
  EXPECT_TRUE(hook->Url.empty());
  EXPECT_TRUE(hook->Template.empty());
}

TEST_F(SettingTest, SlackRowsGiveAddressTemplateAndChannelsByRowId) {
  Row("slack", "url", "https://hooks.example/1");
  const Setting ops = Row("slack", "channel", "#ops");
  Row("slack", "template", "tpl");
  const Setting dba = Row("slack", "channel", "#dba");
  // Shares its key with the Slack template and comes later, so a reader filtering by key alone
  // would return this text instead of "tpl".
  Row("mail", "template", "not slack");
  auto slack = Setting::Slack();
  ASSERT_TRUE(slack.ok());
  EXPECT_EQ(slack->Url, "https://hooks.example/1");
  EXPECT_EQ(slack->Template, "tpl");
  ASSERT_EQ(slack->Channels.size(), 2u);
  EXPECT_EQ(slack->Channels[0].Id, ops.Id);
  EXPECT_EQ(slack->Channels[0].Name, "#ops");
  EXPECT_EQ(slack->Channels[1].Id, dba.Id);
}

TEST_F(SettingTest, MailServerPasswordIsSealedAndReceiversCarryRowIds) {
  Row("mail", "server", R"({"host":"smtp.example","port":465,"user":"bot","password":"mail-secret"})");
  // The id 99 inside the JSON must lose to the id of the row itself, which is compared further
  // down.
  const Setting a = Row("mail", "user", R"({"id":99,"username":"A","email":"a@example"})");
  const Setting b = Row("mail", "user", R"({"username":"B","email":"b@example"})");
  Row("mail", "template", "T");
  Row("mail", "other", "ignored");

  const std::string raw = RawOne("SELECT value FROM setting WHERE key = 'server'");
  EXPECT_EQ(raw.find("mail-secret"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("password":"enc1:)"), std::string::npos) << raw;
  // Compares everything before the password at once: writing the object back with sorted keys
  // would put password ahead of port and user and fail here.
  EXPECT_NE(raw.find(R"({"host":"smtp.example","port":465,"user":"bot",)"), std::string::npos) << "member order kept";

  Mail mail;
  ASSERT_TRUE(Setting::MailSettings(&mail).ok());
  EXPECT_EQ(mail.Host, "smtp.example");
  EXPECT_EQ(mail.Port, 465);
  EXPECT_EQ(mail.User, "bot");
  EXPECT_EQ(mail.Password, "mail-secret");
  EXPECT_EQ(mail.Template, "T");
  ASSERT_EQ(mail.MailUsers.size(), 2u);
  EXPECT_EQ(mail.MailUsers[0].Id, a.Id);
  EXPECT_EQ(mail.MailUsers[0].Email, "a@example");
  EXPECT_EQ(mail.MailUsers[1].Id, b.Id);
  EXPECT_EQ(mail.MailUsers[1].Username, "B");
}

TEST_F(SettingTest, MailServerWrittenInClearOrBrokenIsStillRead) {
  // Raw skips the sealing in Create, so this password is stored in clear; the port is a JSON
  // string instead of a number.
  Raw(R"(INSERT INTO setting (code, key, value) VALUES ('mail', 'server', '{"host":"h","port":"25","password":"clear"}'))");
  // Later in store order, yet the values of the row before it survive: a server row that does not
  // parse changes nothing.
  Raw(R"(INSERT INTO setting (code, key, value) VALUES ('mail', 'server', '{not json'))");
  Mail mail;
  ASSERT_TRUE(Setting::MailSettings(&mail).ok());
  EXPECT_EQ(mail.Host, "h");
  EXPECT_EQ(mail.Port, 0) << "a member of the wrong type is skipped";
  EXPECT_EQ(mail.Password, "clear");

  // Now the later row parses, but its password has the enc1: mark and does not open. That fails
  // the whole read, and host "h" from the first row is dropped with it.
  Raw(R"(UPDATE setting SET value = '{"password":"enc1:AAAA"}' WHERE value = '{not json')");
  EXPECT_FALSE(Setting::MailSettings(&mail).ok());
  EXPECT_TRUE(mail.Host.empty()) << "the record stays empty on an error";
}

// Passwords are whatever the operator chose, including text that looks like a sealed value.
TEST_F(SettingTest, PasswordsThatLookSealedRoundTrip) {
  // Three of the four begin with the mark of a sealed value. If sealing left marked text alone,
  // they would be stored as typed and then treated as sealed on reading.
  const std::vector<std::string> passwords = {"enc1:", "enc1:abc", "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "plain"};
  for (const auto& pw : passwords) {
    SCOPED_TRACE(pw);
    // Leaves one server row per round, so the password read back cannot come from an earlier
    // round.
    Raw("DELETE FROM setting");
    nlohmann::ordered_json server = {{"host", "smtp"}, {"password", pw}};
    Row("mail", "server", server.dump());
    Mail mail;
    auto st = Setting::MailSettings(&mail);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(mail.Password, pw);

    nlohmann::ordered_json compact = {{"cpttype", 1}, {"pasd", pw}};
    ASSERT_TRUE(GSetting::UpdateCompact(compact.dump()).ok());
    auto c = GSetting::GetCompact();
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_EQ(c->Pasd, pw);
    // The mark enc1: occurs in every sealed value, so searching for it alone would always hit.
    // With the closing quote added, it matches only when the stored text ends right there, as a
    // clear password would.
    EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'compact'").find(pw == "plain" ? pw : pw + "\""),
              std::string::npos)
        << "stored in clear";
  }
}

TEST_F(SettingTest, WebhookReadsAddressAndTemplate) {
  Row("webhook", "url", "http://127.0.0.1:9/hook");
  Row("webhook", "template", "{}");
  Row("webhook", "x", "ignored");
  auto hook = Setting::Webhook();
  ASSERT_TRUE(hook.ok());
  EXPECT_EQ(hook->Url, "http://127.0.0.1:9/hook");
  EXPECT_EQ(hook->Template, "{}");
}

using GSettingTest = testsupport::StoreTest;

// The expected values are spelled out instead of taken from the header's constants, so a change to
// what a new store starts with shows up here.
TEST_F(GSettingTest, SeedsReadAsInstalled) {
  EXPECT_EQ(*GSetting::StorePath(), "/var/backups/morvik");
  EXPECT_EQ(*GSetting::IsCompress(), "0");
  EXPECT_EQ(*GSetting::IsVerify(), "1");
  EXPECT_EQ(*GSetting::KeepPlain(), "0");
  auto c = GSetting::GetCompact();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->CptType, 1);
  EXPECT_EQ(c->CptLevel, 6);  // "5-标准压缩"
  EXPECT_EQ(c->Cptmethod, 1);
  EXPECT_EQ(c->EncSuanfa, 1);
  EXPECT_EQ(c->Pasd, "");
}

TEST_F(GSettingTest, UpdatesChangeOnlyTheValueOfTheMatchingRows) {
  ASSERT_TRUE(GSetting::UpdateStorePath("/srv/backups").ok());
  ASSERT_TRUE(GSetting::UpdateIsCompress("1").ok());
  EXPECT_EQ(*GSetting::StorePath(), "/srv/backups");
  EXPECT_EQ(*GSetting::IsCompress(), "1");
  // Six is the number of seeded rows; a setting added to the seed changes this count.
  EXPECT_EQ(RawOne("SELECT count(*) FROM g_setting"), "6");

  // A row whose key differs from its code is not touched, and the last matching row wins.
  Raw("INSERT INTO g_setting (code, key, value) VALUES ('basepath', 'other', 'x')");
  // Code and key both match and the id is higher than the seed's, so this row wins for the reader.
  Raw("INSERT INTO g_setting (code, key, value) VALUES ('basepath', 'basepath', '/later')");
  EXPECT_EQ(*GSetting::StorePath(), "/later");
  ASSERT_TRUE(GSetting::UpdateStorePath("/both").ok());
  // The update reaches both matching rows, not just the one the reader takes; the row keyed
  // "other" keeps its x.
  EXPECT_EQ(Raw("SELECT key, value FROM g_setting WHERE code = 'basepath' ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"basepath", "/both"}, {"other", "x"}, {"basepath", "/both"}}));
}

TEST_F(GSettingTest, UpdateWithoutItsRowIsAnErrorAndInsertsNothing) {
  Raw("DELETE FROM g_setting WHERE code = 'basepath'");
  auto st = GSetting::UpdateStorePath("/srv");
  ASSERT_FALSE(st.ok());
  // The error names the code whose row is missing.
  EXPECT_EQ(st.message(), "update g_setting basepath: the setting row does not exist");
  EXPECT_EQ(RawOne("SELECT count(*) FROM g_setting WHERE code = 'basepath'"), "0");
}

TEST_F(GSettingTest, ArchivePasswordIsSealedInsideTheCompactValue) {
  ASSERT_TRUE(GSetting::UpdateCompact(R"({"cpttype":2,"cptlevel":5,"cptmethod":3,"encsuanfa":1,"pasd":"zip-pw"})").ok());
  const std::string raw = RawOne("SELECT value FROM g_setting WHERE code = 'compact'");
  EXPECT_EQ(raw.find("zip-pw"), std::string::npos) << raw;
  // Only pasd is replaced; the four numbers stay readable and the members keep their order.
  EXPECT_TRUE(raw.starts_with(R"({"cpttype":2,"cptlevel":5,"cptmethod":3,"encsuanfa":1,"pasd":"enc1:)")) << raw;
  auto c = GSetting::GetCompact();
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ(c->CptType, 2);
  EXPECT_EQ(c->CptLevel, 5);
  EXPECT_EQ(c->Cptmethod, 3);
  EXPECT_EQ(c->Pasd, "zip-pw");

  ASSERT_TRUE(GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":""})").ok());
  // An empty password is stored as an empty string, not as sealed empty text.
  EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'compact'"),
            R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":""})");

  // The string is cut off in mid-value, so this is not JSON; the refused write must leave the
  // previous row exactly as it was.
  auto bad = GSetting::UpdateCompact("{\"pasd\":\"cut");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'compact'"),
            R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":""})");
}

TEST_F(GSettingTest, UnreadableArchivePasswordFailsCompressionButNotTheSettingsPage) {
  ASSERT_TRUE(GSetting::UpdateCompact(R"({"cpttype":2,"cptlevel":5,"cptmethod":3,"encsuanfa":1,"pasd":"zip-pw"})").ok());
  const std::string sealed = RawOne("SELECT value FROM g_setting WHERE code = 'compact'");
  // Swaps the key file for a different 32-byte key, so what was sealed before no longer opens once
  // the store is reopened. The stream is a temporary: it is flushed and closed at the end of this
  // statement, before OpenStore runs.
  std::ofstream(dir_ + "/conf/secret.key", std::ios::binary | std::ios::trunc) << std::string(32, 'w');
  ASSERT_TRUE(OpenStore(path_).ok());

  auto strict = GSetting::GetCompact();
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.message().find("archive password"), std::string::npos) << strict.message();
  auto shown = GSetting::GetCompact(SecretRead::kFlag);
  ASSERT_TRUE(shown.ok()) << shown.message();
  EXPECT_EQ(shown->CptType, 2);
  EXPECT_EQ(shown->Pasd, "");
  EXPECT_TRUE(shown->PasdUnreadable);

  // Keeping the stored password copies it as stored, never decrypting or dropping it.
  Compact edit = *shown;
  // Pasd is empty in this copy because of the flagged read, so saving it through UpdateCompact
  // would replace the stored password with nothing.
  edit.CptLevel = 9;
  ASSERT_TRUE(GSetting::UpdateCompactKeepPassword(edit).ok());
  const std::string kept = RawOne("SELECT value FROM g_setting WHERE code = 'compact'");
  // From the pasd member to the end, the text must equal what was saved before the key changed,
  // while cptlevel went from 5 to 9.
  EXPECT_EQ(kept.substr(kept.find("\"pasd\"")), sealed.substr(sealed.find("\"pasd\"")));
  EXPECT_TRUE(kept.starts_with(R"({"cpttype":2,"cptlevel":9,"cptmethod":3,"encsuanfa":1,"pasd":"enc1:)")) << kept;
  EXPECT_TRUE(GSetting::GetCompact(SecretRead::kFlag)->PasdUnreadable);
}

TEST_F(GSettingTest, CompactThatIsNotJsonReadsAsZeros) {
  // Text that does not parse, no text at all, and valid JSON that is not an object.
  const std::vector<std::string> values = {"not json", "", "[1,2]"};
  for (const auto& v : values) {
    // The value is pasted between single quotes, so an entry added to the list must not contain
    // one.
    Raw("UPDATE g_setting SET value = '" + v + "' WHERE code = 'compact'");
    auto c = GSetting::GetCompact();
    ASSERT_TRUE(c.ok()) << v;
    EXPECT_EQ(c->CptType, 0) << v;
    EXPECT_EQ(c->CptLevel, 0) << v;
    EXPECT_EQ(c->Pasd, "") << v;
  }
  // A stored password without the enc1: mark is handed out as it stands.
  Raw(R"(UPDATE g_setting SET value = '{"cpttype":3,"pasd":"clear-pw"}' WHERE code = 'compact')");
  EXPECT_EQ(GSetting::GetCompact()->Pasd, "clear-pw");
  EXPECT_EQ(GSetting::GetCompact()->CptType, 3);
}

TEST_F(GSettingTest, CompactSeedRowAddedLaterIsSealedToo) {
  Raw("DELETE FROM g_setting WHERE code = 'compact'");
  GSetting row;
  row.Code = row.Key = "compact";
  row.Value = R"({"cpttype":1,"cptlevel":10,"cptmethod":1,"encsuanfa":1,"pasd":"pw"})";
  ASSERT_TRUE(row.Create().ok());
  EXPECT_GT(row.Id, 0);
  // The quotes are part of the search, since the letters pw alone might turn up by chance in
  // sealed text.
  EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'compact'").find("\"pw\""), std::string::npos);
  EXPECT_EQ(GSetting::GetCompact()->Pasd, "pw");
}

}  // namespace
}  // namespace models
