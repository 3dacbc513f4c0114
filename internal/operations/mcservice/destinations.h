// The three kinds of destination in the store (FTP servers, network shares, Qiniu buckets) as
// both front ends list, read, save, delete and test them. Lists leave the secrets out; a
// destination that tasks send to is refused on delete (kind kRefused), naming them.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/routers/destination/destination.h"
#include "internal/store/destinations.h"

namespace mcservice {

using FtpForm = routers::destination::FtpForm;
using NetShareForm = routers::destination::ShareForm;
using QiNiuForm = routers::destination::BucketForm;

std::vector<models::Ftp> AllFtpServers();
utils::Result<models::Ftp> LoadFtpServer(int64_t id);
// Adds (id 0) or changes; a change with an empty password keeps the stored one.
utils::Result<int64_t> SaveFtpServer(const FtpForm& form);
utils::Status DeleteFtpServer(int64_t id);
// Logs in with the form's values, or with the stored ones of a form with an id.
utils::Status TestFtpServer(const FtpForm& form);

std::vector<models::NetShare> AllShares();
utils::Result<models::NetShare> LoadShare(int64_t id);
utils::Result<int64_t> SaveShare(const NetShareForm& form);
utils::Status DeleteShare(int64_t id);
utils::Status TestShare(const NetShareForm& form);

std::vector<models::QiNiu> AllBuckets();
utils::Result<models::QiNiu> LoadBucket(int64_t id);
utils::Result<int64_t> SaveBucket(const QiNiuForm& form);
utils::Status DeleteBucket(int64_t id);
utils::Status TestBucket(const QiNiuForm& form);

}  // namespace mcservice
