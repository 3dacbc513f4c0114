/*
 * Builds a small certificate authority and two certificates signed by it, by running openssl
 * through the shell inside the given folder. MakeTestPki creates the CA first, then has Leaf make
 * a key, a request and a signed certificate for the server and for the client. The first failing
 * step ends the work and its error is returned.
 */
#include "tests/grpc_certs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {
namespace {

// The text must not contain a single quote, which would end the shell's quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

utils::Status Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a full disk is reported too.
  out.close();
  if (!out) return utils::Status::Error("cannot write " + path);
  return utils::Status::Ok();
}

utils::Status Openssl(const std::string& dir, const std::string& args) {
  const std::string log = dir + "/openssl.log";
  // Changing folder first lets the arguments use bare file names. The log is appended to, so a
  // failure message also carries the output of earlier commands.
  const std::string cmd = "cd " + Quote(dir) + " && openssl " + args + " >>" + Quote(log) + " 2>&1";
  if (std::system(cmd.c_str()) == 0) return utils::Status::Ok();
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  return utils::Status::Error("openssl " + args + " failed: " + text.str());
}

// An EC key keeps certificate making fast enough to do in every test.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Needs ca.pem and ca.key in the folder already. For the name "server" it leaves server.ext,
// server.key, server.csr and server.pem there.
utils::Status Leaf(const std::string& dir, const std::string& name, const std::string& subject,
                   const std::string& extensions) {
  MORVIK_RETURN_IF_ERROR(Write(dir + "/" + name + ".ext", extensions));
  MORVIK_RETURN_IF_ERROR(Openssl(dir, std::string("req ") + kNewKey + " -keyout " + name + ".key -out " + name +
                                          ".csr -subj " + Quote(subject)));
  return Openssl(dir, "x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
                          ".pem -extfile " + name + ".ext");
}

}  // namespace

utils::Result<TestPki> MakeTestPki(const std::string& dir) {
  MORVIK_RETURN_IF_ERROR(Openssl(dir, std::string("req -x509 ") + kNewKey +
                                          " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Morvik Test CA'"
                                          " -addext basicConstraints=critical,CA:TRUE"
                                          " -addext keyUsage=critical,keyCertSign,cRLSign"));
  MORVIK_RETURN_IF_ERROR(Leaf(dir, "server", "/CN=localhost",
                              "basicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                              "extendedKeyUsage=serverAuth\n"
                              "subjectAltName=DNS:localhost,DNS:relay.localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1\n"));
  // clientAuth in place of serverAuth makes this certificate fit only the client side of a
  // connection.
  MORVIK_RETURN_IF_ERROR(Leaf(dir, "client", "/CN=morvik-engine",
                              "basicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                              "extendedKeyUsage=clientAuth\n"));
  // The values fill TestPki by position, so their order must follow its fields.
  return TestPki{dir + "/ca.pem",     dir + "/ca.key",     dir + "/server.pem",
                 dir + "/server.key", dir + "/client.pem", dir + "/client.key"};
}

}  // namespace testsupport
