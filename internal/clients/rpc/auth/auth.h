// TLS material for remote task calls: the client certificate and key the engine presents and the
// certificate authority it trusts for the nodes, read from the files named in set.ini.
#pragma once

#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>

#include "internal/base/utils/status.h"

namespace rpc::auth {

struct TransportCreds {
  std::shared_ptr<grpc::ChannelCredentials> creds;
  // Host name the node's certificate must carry.
  std::string server_name;
};

struct Certificate {
  std::string CAFile;
  std::string CertFile;
  std::string KeyFile;
  std::string ServerName;

  // Loads the PEM files. Errors: the key pair's load error (an encrypted key is one: nothing ever
  // asks for a pass phrase), "failed to read ca cert: %s", or "failed to append certs" when the CA
  // file holds no usable certificate.
  utils::Result<TransportCreds> GetTransportCredsForClient() const;
};

// The host name of a "host:port" node address: everything before the first ':'.
std::string ServerNameOf(const std::string& address);

}  // namespace rpc::auth
