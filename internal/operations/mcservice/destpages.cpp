/*
 * Turns saves, tests and deletes of network shares, FTP servers and Qiniu buckets into a success
 * flag plus the text a page shows. Each call runs one operation on the form and passes its result
 * to a small formatter for saves, tests or deletes. The add and the edit of a kind call the same
 * save operation and differ only in wording; neither looks at the form's id. Neither runs
 * CheckFtp, so a caller that wants those checks calls it before saving.
 */
#include "internal/operations/mcservice/destpages.h"

#include "internal/base/utils/utils.h"

namespace mcservice {
namespace {

// An add shows the operation set's message after its prefix; a change only its own text.
PageSaid Stored(const utils::Result<int64_t>& done, const std::string& failed, bool with_reason, const char* ok) {
  if (done.ok()) return {true, ok};
  return {false, with_reason ? failed + done.message() : failed};
}

// A failed test shows the operation's message without a prefix, so that message has to make sense
// by itself.
PageSaid Tested(const utils::Status& done) { return done.ok() ? PageSaid{true, kTestPassed} : PageSaid{false, done.message()}; }

}  // namespace

const std::vector<CodeItem>& FtpConnectTypeItems() {
  static const std::vector<CodeItem> items = {
      {"Ftp(标准模式)", models::FtpPlain}, {"Ftp(implicit tls)", models::FtpImplicitTLS}, {"Ftp(Explicit tls)", models::FtpExplicitTLS}};
  return items;
}

const std::vector<CodeItem>& FtpTransferModeItems() {
  static const std::vector<CodeItem> items = {{"被动模式(PASV)", models::FtpPassive}, {"主动模式(PORT)", models::FtpActive}};
  return items;
}

PageSaid AddNetShare(const NetShareForm& form) {
  return Stored(SaveShare(form), "新建网络共享失败：", true, "新建网络共享成功");
}
PageSaid EditNetShare(const NetShareForm& form) {
  return Stored(SaveShare(form), "网络共享修失败", false, "网络共享修改成功");
}
PageSaid TestNetShare(const NetShareForm& form) {
  NetShareForm typed = form;
  // A form with an id would test the stored share and pass over what was just typed. So the stored
  // password is fetched if none was typed, and the id is then cleared to have the typed path and
  // user tested.
  if (typed.Id != 0) {
    auto stored = LoadShare(typed.Id);
    if (!stored.ok()) return {false, stored.message()};
    if (typed.Pass.empty()) typed.Pass = stored->Pass;
    typed.Id = 0;
  }
  return Tested(TestShare(typed));
}

std::string CheckFtp(const FtpForm& form, bool isNew) {
  if (utils::TrimSpace(form.Name).empty()) return "填写Ftp名字";
  if (form.IpAddress.empty()) return "填写IP地址";
  // An anonymous entry ends the checks here, so user and password are not looked at.
  if (form.Anonymous) return "";
  if (form.FtpUser.empty()) return "填写用户";
  // An edit may leave the password empty, because the edit form does not carry the stored secret
  // and saving it empty keeps the old one.
  if (isNew && form.FtpPass.empty()) return "填写密码";
  return "";
}
PageSaid AddFtp(const FtpForm& form) {
  return Stored(SaveFtpServer(form), "新建Ftp信息失败：", true, "新建Ftp信息成功");
}
PageSaid EditFtp(const FtpForm& form) {
  return Stored(SaveFtpServer(form), "Ftp信息修失败", false, "Ftp信息修改成功");
}
PageSaid TestFtp(const FtpForm& form) { return Tested(TestFtpServer(form)); }

PageSaid AddQiNiu(const QiNiuForm& form) {
  return Stored(SaveBucket(form), "新建七牛云信息失败：", true, "新建七牛云信息成功");
}
PageSaid EditQiNiu(const QiNiuForm& form) {
  return Stored(SaveBucket(form), "七牛云信息修失败", false, "七牛云信息修改成功");
}
QiNiuForm QiNiuDialogTestForm(const std::string& space, const std::string& access_key, const std::string& secret_key) {
  QiNiuForm f;
  f.SpaceName = std::string(utils::TrimSpace(space));
  f.AccessKey = std::string(utils::TrimSpace(access_key));
  f.SecretKey = std::string(utils::TrimSpace(secret_key));
  return f;
}
PageSaid TestQiNiu(const QiNiuForm& form) { return Tested(TestBucket(form)); }

PageSaid DeletedDestination(const utils::Status& done) {
  if (done.ok()) return PageSaid{true, "删除成功！"};
  // A destination that tasks use is kept; the refusal names them, so the user knows what to change.
  if (done.kind() == utils::ErrorKind::kRefused) return PageSaid{false, "删除失败！" + done.message()};
  // Any failure other than a refusal shows the bare text; its reason is dropped here.
  return PageSaid{false, "删除失败！"};
}

}  // namespace mcservice
