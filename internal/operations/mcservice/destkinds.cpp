/*
 * Describes each kind of destination as one table, so that code working on a table need not know
 * the kind. A table joins the display texts, the functions that list, load, save, delete and test,
 * the conversions from a record to a form, a row and a short place text, and a pointer to the
 * secret's field. The entries are positional, so their order must follow the fields of the kind's
 * type.
 */
#include "internal/operations/mcservice/destkinds.h"

#include "internal/operations/mcservice/destpages.h"

namespace mcservice {
namespace {

const KindNames kFtpNames = {"ftp", "FTP ID", "先选中一条Ftp信息", "请先选中一条Ftp信息", "确定删除选中的Ftp信息吗?",
                             "请先选中一条Ftp信息!"};
const KindNames kShareNames = {"share", "share ID", "先选中一条共享信息", "请先选中一条网络共享信息",
                               "确定删除选中的共享网络信息吗?", "请先选中一条网络共享信息!"};
const KindNames kBucketNames = {"qiniu", "Qiniu ID", "请先选中一条七牛云信息", "请先选中一条七牛云信息",
                                "确定删除选中的七牛云信息吗?", "请先选中一条七牛云信息!"};

// Fills the check slot for shares and buckets; it looks at no field, so every form gets the same
// answer.
template <class Form>
std::string NoCheck(const Form&) {
  return "";
}

std::string ConnectTypeText(int code) {
  for (const auto& item : FtpConnectTypeItems())
    if (item.code == code) return item.text;
  // A code that is not in the list is shown as its number, so an unlisted 7 reads "7".
  return std::to_string(code);
}

}  // namespace

// The table is built at the first call and lives until the process ends, so callers may keep the
// reference. The check is told whether the form is new, which an id of 0 means. The place text
// joins host, port and path: "nas", 21 and "/bak" give "nas:21/bak".
const FtpKind& FtpServers() {
  static const FtpKind kind{
      kFtpNames,
      {AllFtpServers, LoadFtpServer, SaveFtpServer, DeleteFtpServer, TestFtpServer, AddFtp, EditFtp, TestFtp},
      [](const models::Ftp& f) {
        // The stored password is not copied into the form.
        return FtpForm{f.Id,      f.Name, f.IpAddress, f.Port,    f.Path,        f.ConnectType,
                       f.FtpUser, "",     f.Anonymous, f.Timeout, f.TransferMode};
      },
      [](const FtpForm& f) { return CheckFtp(f, f.Id == 0); },
      [](const models::Ftp& f) {
        return std::vector<std::string>{f.Name, f.IpAddress, std::to_string(f.Port), f.Path, ConnectTypeText(f.ConnectType),
                                        f.FtpUser};
      },
      [](const models::Ftp& f) { return f.IpAddress + ":" + std::to_string(f.Port) + f.Path; },
      &models::Ftp::FtpPass};
  return kind;
}

const ShareKind& NetworkShares() {
  // The member pointer at the end lets shared code reach the secret although its field is named
  // differently in each record type.
  static const ShareKind kind{kShareNames,
                              {AllShares, LoadShare, SaveShare, DeleteShare, TestShare, AddNetShare, EditNetShare, TestNetShare},
                              [](const models::NetShare& s) { return NetShareForm{s.Id, s.Name, s.Host, s.User, ""}; },
                              NoCheck<NetShareForm>,
                              [](const models::NetShare& s) { return std::vector<std::string>{s.Name, s.Host, s.User}; },
                              [](const models::NetShare& s) { return s.Host; },
                              &models::NetShare::Pass};
  return kind;
}

const BucketKind& QiniuBuckets() {
  // The form takes only id, name and space from the record, and the row shows kKeyHidden in place
  // of both keys.
  static const BucketKind kind{
      kBucketNames,
      {AllBuckets, LoadBucket, SaveBucket, DeleteBucket, TestBucket, AddQiNiu, EditQiNiu, TestQiNiu},
      [](const models::QiNiu& q) { return QiNiuForm{q.Id, q.Name, q.SpaceName, "", ""}; },
      NoCheck<QiNiuForm>,
      [](const models::QiNiu& q) { return std::vector<std::string>{q.Name, q.SpaceName, kKeyHidden, kKeyHidden}; },
      [](const models::QiNiu& q) { return q.SpaceName; },
      &models::QiNiu::SecretKey};
  return kind;
}

}  // namespace mcservice
