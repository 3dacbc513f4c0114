// The destinations the store knows: a stored FTP server, share or bucket record, or a task's
// link to one, turned into a Destination.
#pragma once

#include <memory>
#include <string>

#include "internal/connections/destinations/destination.h"
#include "internal/store/destinations.h"

namespace destinations {

FtpConnection ConnectionOf(const models::Ftp& ftp);
ShareConnection ConnectionOf(const models::NetShare& share);
BucketConnection ConnectionOf(const models::QiNiu& bucket);

// The destination a task's link points at; nullptr when it no longer exists or the link's kind is
// unknown. A destination that cannot be loaded is an error: "the destination cannot be loaded: ..."
utils::Result<std::unique_ptr<Destination>> FromLink(const models::ControlCenter& link);

// How a link's destination is named when it cannot be loaded: "FTP server 5".
std::string LinkLabel(const models::ControlCenter& link);

}  // namespace destinations
