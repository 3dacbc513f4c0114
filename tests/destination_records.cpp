/*
 * Writes destination rows for tests, taking logins and names from the constants of the test
 * servers, so that a row and its server agree. Each add function fills a record, stores it and
 * returns it, or passes on the status of the failed insert. LinkDestination then ties a task to a
 * destination by kind and id.
 */
#include "tests/destination_records.h"

#include "tests/qiniu_server.h"
#include "tests/smb_server.h"

namespace testsupport {

utils::Result<models::Ftp> AddFtpDestination(const testsupport::FtpServer& server, const std::string& folder) {
  models::Ftp ftp;
  ftp.Name = "offsite";
  ftp.IpAddress = "127.0.0.1";
  ftp.Port = server.port();
  ftp.Path = folder;
  ftp.ConnectType = models::FtpPlain;
  ftp.FtpUser = testsupport::FtpServer::kUser;
  ftp.FtpPass = testsupport::FtpServer::kPassword;
  if (auto id = ftp.Create(); !id.ok()) return id.status();
  return ftp;
}

utils::Result<models::NetShare> AddShareDestination(const std::string& folder) {
  models::NetShare share;
  share.Name = "nas";
  share.Host = "\\\\127.0.0.1\\" + std::string(testsupport::SmbServer::kShare) + (folder.empty() ? "" : "\\" + folder);
  share.User = testsupport::SmbServer::kUser;
  share.Pass = testsupport::SmbServer::kPassword;
  if (auto id = share.Create(); !id.ok()) return id.status();
  return share;
}

utils::Result<models::QiNiu> AddBucketDestination() {
  models::QiNiu bucket;
  bucket.Name = "cloud";
  bucket.SpaceName = testsupport::QiniuServer::kBucket;
  bucket.AccessKey = testsupport::QiniuServer::kAccessKey;
  bucket.SecretKey = testsupport::QiniuServer::kSecretKey;
  if (auto id = bucket.Create(); !id.ok()) return id.status();
  return bucket;
}

utils::Status LinkDestination(int64_t task_id, models::DestinationType kind, int64_t destination_id) {
  models::ControlCenter link;
  link.TaskId = task_id;
  link.Type = kind;
  link.DestinationId = destination_id;
  // The new link's id is dropped; callers learn only whether the insert worked.
  return link.Create().status();
}

}  // namespace testsupport
