/*
 * Gives each kind of destination its own set of plain functions over the shared templates in
 * routers::destination. All, Info and Remove are told the record type explicitly, because an id
 * alone does not say which kind is meant, while Store and Test choose by the form's type. The form
 * names are aliases of the router's types, so forms pass through without conversion, and nothing
 * is cached or checked here.
 */
#include "internal/operations/mcservice/destinations.h"

namespace mcservice {

namespace route = routers::destination;

std::vector<models::Ftp> AllFtpServers() { return route::All<models::Ftp>(); }
utils::Result<models::Ftp> LoadFtpServer(int64_t id) { return route::Info<models::Ftp>(id); }
utils::Result<int64_t> SaveFtpServer(const FtpForm& form) { return route::Store(form); }
utils::Status DeleteFtpServer(int64_t id) { return route::Remove<models::Ftp>(id); }
utils::Status TestFtpServer(const FtpForm& form) { return route::Test(form); }

std::vector<models::NetShare> AllShares() { return route::All<models::NetShare>(); }
utils::Result<models::NetShare> LoadShare(int64_t id) { return route::Info<models::NetShare>(id); }
utils::Result<int64_t> SaveShare(const NetShareForm& form) { return route::Store(form); }
utils::Status DeleteShare(int64_t id) { return route::Remove<models::NetShare>(id); }
utils::Status TestShare(const NetShareForm& form) { return route::Test(form); }

std::vector<models::QiNiu> AllBuckets() { return route::All<models::QiNiu>(); }
utils::Result<models::QiNiu> LoadBucket(int64_t id) { return route::Info<models::QiNiu>(id); }
utils::Result<int64_t> SaveBucket(const QiNiuForm& form) { return route::Store(form); }
utils::Status DeleteBucket(int64_t id) { return route::Remove<models::QiNiu>(id); }
utils::Status TestBucket(const QiNiuForm& form) { return route::Test(form); }

}  // namespace mcservice
