// What the share, FTP and Qiniu pages and their edit dialogs decide without a window: the code
// lists, the FTP dialog's checks, and each add, change, delete and test with the message shown.
#pragma once

#include <string>
#include <vector>

#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/hosteditor.h"
#include "internal/operations/mcservice/said.h"

namespace mcservice {

inline constexpr const char* kKeyHidden = "隐藏不显示";
inline constexpr const char* kTestPassed = "测试连接成功！";

const std::vector<CodeItem>& FtpConnectTypeItems();
const std::vector<CodeItem>& FtpTransferModeItems();

PageSaid AddNetShare(const NetShareForm& form);
PageSaid EditNetShare(const NetShareForm& form);
// Tests the path and user as given; a stored share's empty password stands for the stored one.
PageSaid TestNetShare(const NetShareForm& form);

// The FTP dialog's first failing check, in order: name, address, user, and for a new entry the
// password; an anonymous entry needs neither user nor password. Empty when all pass.
std::string CheckFtp(const FtpForm& form, bool isNew);
PageSaid AddFtp(const FtpForm& form);
PageSaid EditFtp(const FtpForm& form);
PageSaid TestFtp(const FtpForm& form);

PageSaid AddQiNiu(const QiNiuForm& form);
PageSaid EditQiNiu(const QiNiuForm& form);
// The dialog's test: id 0, no name, the space and keys without surrounding blanks.
QiNiuForm QiNiuDialogTestForm(const std::string& space, const std::string& access_key, const std::string& secret_key);
PageSaid TestQiNiu(const QiNiuForm& form);

// Any destination's delete: "删除成功！", or "删除失败！" followed by the refusal when tasks use it.
PageSaid DeletedDestination(const utils::Status& done);

}  // namespace mcservice
