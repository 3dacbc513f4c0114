// A throw-away PKI for TLS tests, made with the openssl command in a folder of the test's own:
// one CA, a server certificate for localhost, relay.localhost, 127.0.0.1, 127.0.0.2 and ::1, and a
// client certificate.
#pragma once

#include <string>

#include "internal/base/utils/status.h"
#include "tests/temp_dir.h"

namespace testsupport {

struct TestPki {
  std::string ca_cert;  // PEM files, all inside the folder given to MakeTestPki
  std::string ca_key;
  std::string server_cert;
  std::string server_key;
  std::string client_cert;
  std::string client_key;
};

utils::Result<TestPki> MakeTestPki(const std::string& dir);

}  // namespace testsupport
