// Backup destinations (FTP servers, SMB shares, Qiniu spaces) and the links that attach them to
// tasks. Passwords and secret keys are stored encrypted and handed out in plain; an edit with an
// empty secret keeps the stored one. Find and List hand out a record whose secret does not decrypt
// (conf/secret.key lost or replaced) with the secret empty and SecretUnreadable set; Detail, the
// read an upload uses, fails on it with an error naming the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/base.h"

namespace models {

enum FtpConnectType : int { FtpPlain = 1, FtpImplicitTLS = 2, FtpExplicitTLS = 3 };
enum FtpTransferMode : int { FtpPassive = 0, FtpActive = 1 };
enum DestinationType : int { DestNetShare = 1, DestFtp = 2, DestQiNiu = 3 };

struct Ftp {
  int64_t Id = 0;
  std::string Name;
  std::string IpAddress;
  int Port = 0;
  std::string Path;
  int ConnectType = FtpPlain;
  std::string FtpUser;
  std::string FtpPass;
  int Anonymous = 0;  // 1: logs in as "anonymous", FtpUser and FtpPass unused
  std::string Remark;
  int Timeout = 0;  // seconds allowed for connecting; 0 the client's default
  int TransferMode = FtpPassive;
  BaseModel Base;
  bool SecretUnreadable = false;  // not stored: the secret must be entered again

  utils::Result<int64_t> Create();
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Delete(int64_t id);
  utils::Status Find(int64_t id);
  utils::Result<bool> NameExists(const std::string& name, int64_t id);
  utils::Result<std::vector<Ftp>> List(const CommonMap& params);
  utils::Result<int64_t> Total(const CommonMap& params);
  static utils::Result<Ftp> Detail(int64_t id);
};

struct NetShare {
  int64_t Id = 0;
  std::string Name;
  std::string Host;  // \\server\share or //server/share, optionally with a folder
  std::string User;
  std::string Pass;
  std::string Remark;
  BaseModel Base;
  bool SecretUnreadable = false;  // not stored: the secret must be entered again

  utils::Result<int64_t> Create();
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Delete(int64_t id);
  utils::Status Find(int64_t id);
  utils::Result<bool> NameExists(const std::string& name, int64_t id);
  utils::Result<std::vector<NetShare>> List(const CommonMap& params);
  utils::Result<int64_t> Total(const CommonMap& params);
  static utils::Result<NetShare> Detail(int64_t id);
};

struct QiNiu {
  int64_t Id = 0;
  std::string Name;
  std::string SpaceName;
  std::string AccessKey;
  std::string SecretKey;
  std::string Remark;
  BaseModel Base;
  bool SecretUnreadable = false;  // not stored: the secret must be entered again

  utils::Result<int64_t> Create();
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Delete(int64_t id);
  utils::Status Find(int64_t id);
  utils::Result<bool> NameExists(const std::string& name, int64_t id);
  utils::Result<std::vector<QiNiu>> List(const CommonMap& params);
  utils::Result<int64_t> Total(const CommonMap& params);
  static utils::Result<QiNiu> Detail(int64_t id);
};

struct ControlCenter {
  int64_t Id = 0;
  int64_t TaskId = 0;   // task id
  int Type = 0;  // DestinationType
  int64_t DestinationId = 0;   // destination id in the table Type names
  BaseModel Base;

  utils::Result<int64_t> Create();
  utils::Result<int64_t> UpdateRecord(int64_t id);
  utils::Result<int64_t> Delete(int64_t id);
  utils::Status Find(int64_t id);
  // Filter "Xid" (the task id, > 0); newest link first.
  utils::Result<std::vector<ControlCenter>> List(const CommonMap& params);
  utils::Result<bool> CenterTargetExists(int64_t xid, int type, int64_t tid);
};

}  // namespace models
