// The loopback test servers as stored destinations, and a task's link to a destination: what a
// test writes into the store before a backup can reach a real FTP server, share or bucket.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/store/destinations.h"
#include "tests/ftp_server.h"

namespace testsupport {

// "offsite": the FTP server with its test login, plain connection, below folder.
utils::Result<models::Ftp> AddFtpDestination(const testsupport::FtpServer& server, const std::string& folder = "/up");
// "nas": the share of the loopback smbd with its test login, below folder ("" for the share's root).
utils::Result<models::NetShare> AddShareDestination(const std::string& folder = "");
// "cloud": the emulator's bucket with its keys (the process's settings must point at the
// emulator: its CA file and UC host).
utils::Result<models::QiNiu> AddBucketDestination();
// The task sends its backups to the destination too.
utils::Status LinkDestination(int64_t task_id, models::DestinationType kind, int64_t destination_id);

}  // namespace testsupport
