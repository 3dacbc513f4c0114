/*
 * Turns stored destination records into Destination objects. FromLink picks the record type from
 * the link's Type, Load fetches the record by id, and the ConnectionOf overload for that type
 * copies its fields into the connection the factory takes. LinkLabel needs only the link itself,
 * so it works even when the record cannot be read.
 */
#include "internal/connections/destinations/stored.h"

#include "internal/base/utils/format.h"

namespace destinations {
namespace {

// Loads destination `id` of record type T; one that no longer exists is nullptr.
template <class T, class Make>
utils::Result<std::unique_ptr<Destination>> Load(int64_t id, Make make) {
  auto d = T::Detail(id);
  if (!d.ok()) return d.status().WithMessage("the destination cannot be loaded: " + d.message());
  // Id 0 marks a record that was not found. The result is then ok but holds nullptr, so a caller
  // has to check both.
  if (d->Id == 0) return std::unique_ptr<Destination>();
  return make(ConnectionOf(*d));
}

}  // namespace

FtpConnection ConnectionOf(const models::Ftp& ftp) {
  FtpConnection c;
  c.name = ftp.Name;
  c.server.host = ftp.IpAddress;
  c.server.port = ftp.Port;
  c.server.base_path = ftp.Path;
  c.server.tls_mode = ftp.ConnectType;
  c.server.user = ftp.FtpUser;
  c.server.password = ftp.FtpPass;
  c.server.anonymous = ftp.Anonymous != 0;
  c.server.timeout_seconds = ftp.Timeout;
  // Any stored mode other than FtpActive gives false.
  c.server.active_mode = ftp.TransferMode == models::FtpActive;
  return c;
}

ShareConnection ConnectionOf(const models::NetShare& share) { return {share.Name, share.Host, share.User, share.Pass}; }

BucketConnection ConnectionOf(const models::QiNiu& bucket) {
  return {bucket.Name, bucket.SpaceName, bucket.AccessKey, bucket.SecretKey};
}

utils::Result<std::unique_ptr<Destination>> FromLink(const models::ControlCenter& link) {
  switch (link.Type) {
    case models::DestFtp:
      return Load<models::Ftp>(link.DestinationId, [](const FtpConnection& c) { return FtpServer(c); });
    case models::DestNetShare:
      return Load<models::NetShare>(link.DestinationId, [](const ShareConnection& c) { return NetworkShare(c); });
    case models::DestQiNiu:
      return Load<models::QiNiu>(link.DestinationId, [](const BucketConnection& c) { return Bucket(c); });
    default:
      return std::unique_ptr<Destination>();
  }
}

std::string LinkLabel(const models::ControlCenter& link) {
  // An unknown Type ends at the general word: id 7 gives "destination 7".
  const char* kind = link.Type == models::DestFtp        ? "FTP server"
                     : link.Type == models::DestNetShare ? "network share"
                     : link.Type == models::DestQiNiu    ? "Qiniu bucket"
                                                         : "destination";
  return utils::Sprintf("%s %d", kind, link.DestinationId);
}

}  // namespace destinations
