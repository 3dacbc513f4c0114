// The Qiniu emulator (tests/qiniu_emulator.py) on 127.0.0.1 and an ephemeral port, over HTTPS
// with a certificate from a throw-away CA, holding one account and one bucket.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/ftp_support.h"

namespace testsupport {

class QiniuServer {
 public:
  static constexpr const char* kAccessKey = "morvik-test-ak";
  static constexpr const char* kSecretKey = "morvik-test-sk";
  static constexpr const char* kBucket = "backups";

  ~QiniuServer() { Stop(); }
  // fail_part > 0 makes the first send of that part fail with a server error. Empty on success,
  // otherwise why the emulator did not come up, with its log.
  std::string Start(int fail_part = 0);
  void Stop() { process_.Stop(); }

  // "https://127.0.0.1:<port>": the region query host; the emulator names itself for the rest.
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return tls_.ca_cert; }
  // Where a stored object's bytes are.
  std::string ObjectPath(const std::string& key) const { return dir_ / "objects" + "/" + kBucket + "/" + key; }
  // How many times each part number was sent (successful or not).
  std::map<int, int> PartSends() const;
  // Every later bucket listing fails with this HTTP status and error text.
  void InjectListError(int status, const std::string& error) const;

  struct Answer {
    int status = 0;  // 0: no HTTP answer at all
    std::string body;
  };
  // One request to the emulator: path below url(), extra header lines, body.
  Answer Call(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
              const std::string& body = "") const;
  std::string Log() const { return process_.Log(); }

 private:
  TempDir dir_{"qiniu"};
  TlsFiles tls_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace testsupport
