#include "internal/operations/mcservice/destinations.h"

namespace mcservice {

std::vector<models::Ftp> AllFtpServers() { return routers::myftp::UIAll(); }
utils::Result<models::Ftp> LoadFtpServer(int64_t id) { return routers::myftp::UIInfo(id); }
utils::Result<int64_t> SaveFtpServer(const FtpForm& form) { return routers::myftp::UIStore(form); }
utils::Status DeleteFtpServer(int64_t id) { return routers::myftp::UIRemove(id); }
utils::Status TestFtpServer(const FtpForm& form) { return routers::myftp::UITest(form); }

std::vector<models::NetShare> AllShares() { return routers::netshare::UIAll(); }
utils::Result<models::NetShare> LoadShare(int64_t id) { return routers::netshare::UIInfo(id); }
utils::Result<int64_t> SaveShare(const NetShareForm& form) { return routers::netshare::UIStore(form); }
utils::Status DeleteShare(int64_t id) { return routers::netshare::UIRemove(id); }
utils::Status TestShare(const NetShareForm& form) { return routers::netshare::UITest(form); }

std::vector<models::QiNiu> AllBuckets() { return routers::qiniu::UIAll(); }
utils::Result<models::QiNiu> LoadBucket(int64_t id) { return routers::qiniu::UIInfo(id); }
utils::Result<int64_t> SaveBucket(const QiNiuForm& form) { return routers::qiniu::UIStore(form); }
utils::Status DeleteBucket(int64_t id) { return routers::qiniu::UIRemove(id); }
utils::Status TestBucket(const QiNiuForm& form) { return routers::qiniu::UITest(form); }

}  // namespace mcservice
