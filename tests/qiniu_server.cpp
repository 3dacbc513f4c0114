/*
 * Launches the Python emulator as a child process and talks to it by running curl. Start has to
 * succeed first, because it sets the port and certificate paths from which Call builds its
 * requests. InjectListError and PartSends go through Call to the emulator's control and statistics
 * paths.
 */
#include "tests/qiniu_server.h"

#include <filesystem>
#include <cstdlib>

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);

}  // namespace

std::string QiniuServer::Start(int fail_part) {
  if (auto err = MakeTlsFiles(dir_.path(), &tls_); !err.empty()) return err;
  std::filesystem::create_directories(dir_ / "objects");
  // The port is chosen here and passed to the emulator, so url() needs nothing read back from it.
  port_ = testsupport::FreePort();
  const std::string script = std::string(MORVIK_SOURCE_DIR) + "/tests/qiniu_emulator.py";
  std::vector<std::string> argv = {"python3", script, "--port", std::to_string(port_), "--cert", tls_.server_cert,
                                   "--key", tls_.server_key, "--root", dir_ / "objects", "--ak", kAccessKey,
                                   "--sk", kSecretKey, "--bucket", kBucket, "--fail-part", std::to_string(fail_part)};
  if (auto err = process_.Start(argv, dir_ / "emulator.log"); !err.empty()) return err;
  if (!process_.WaitForPort(port_, kStartTimeout)) {
    const std::string log = Log();
    Stop();
    return "the Qiniu emulator did not listen on 127.0.0.1:" + std::to_string(port_) + "; its log:\n" + log;
  }
  return "";
}

QiniuServer::Answer QiniuServer::Call(const std::string& method, const std::string& path,
                                      const std::vector<std::string>& headers, const std::string& body) const {
  // The status follows the body on a line of its own.
  std::vector<std::string> argv = {"curl", "-s", "--cacert", tls_.ca_cert, "-X", method, "-w", "\n%{http_code}"};
  for (const auto& h : headers) argv.insert(argv.end(), {"-H", h});
  if (!body.empty()) argv.insert(argv.end(), {"--data-binary", "@-"});
  argv.push_back(url() + path);
  auto r = RunCommand(argv, body);
  Answer out;
  // Searching from the end keeps line breaks inside the body: "a\nb\n404" gives status 404 and
  // body "a\nb". curl exits with 0 on HTTP errors too, so they are reported with their status,
  // while a failed connection leaves status 0.
  const size_t nl = r.output.rfind('\n');
  if (r.exit_code != 0 || nl == std::string::npos) return out;
  out.status = std::atoi(r.output.c_str() + nl + 1);
  out.body = r.output.substr(0, nl);
  return out;
}

void QiniuServer::InjectListError(int status, const std::string& error) const {
  std::string quoted;
  for (char c : error) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  Call("POST", "/control/list-error", {"Content-Type: application/json"},
       "{\"status\": " + std::to_string(status) + ", \"error\": \"" + quoted + "\"}");
}

std::map<int, int> QiniuServer::PartSends() const {
  // {"part_sends": {"1": 1, "3": 2}}: every quoted number is a part, the number after it a count.
  std::map<int, int> out;
  const std::string text = Call("GET", "/stats", {}).body;
  // Starting at 1 skips the outer brace and finds the inner one; an empty inner object or an empty
  // body gives no match and so an empty map. In the example the first turn stores 1 for part 1,
  // then moves past its closing quote to find part 3.
  for (size_t pos = text.find("{\"", 1); pos != std::string::npos && pos < text.size();) {
    const size_t open = text.find('"', pos);
    if (open == std::string::npos) break;
    const size_t close = text.find('"', open + 1);
    const size_t colon = text.find(':', close);
    if (close == std::string::npos || colon == std::string::npos) break;
    out[std::atoi(text.c_str() + open + 1)] = std::atoi(text.c_str() + colon + 1);
    pos = close + 1;
  }
  return out;
}

}  // namespace testsupport
