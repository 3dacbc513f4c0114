#include "internal/clients/rpc/auth/auth.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/base/utils/format.h"

namespace rpc::auth {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

utils::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Status::Error(utils::Sprintf("open %s: %s", path, std::strerror(errno)));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return utils::Status::Error(utils::Sprintf("read %s: %s", path, std::strerror(errno)));
  return buf.str();
}

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no PEM data found";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

BioPtr MemBio(const std::string& pem) { return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

// Without a callback OpenSSL asks for a pass phrase on the process's terminal, which would hang
// the engine (holding the pool's lock) wherever it has one. Nobody can answer it: refuse, and note
// that a pass phrase was wanted.
int RefusePassphrase(char*, int, int, void* wanted) {
  *static_cast<bool*>(wanted) = true;
  return -1;
}

// Parses the pair the way the node will see it, so a wrong or mismatched file is reported
// here, naming the file, instead of as an opaque handshake failure later.
utils::Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem, const Certificate& c) {
  bool wanted = false;
  X509Ptr cert(PEM_read_bio_X509(MemBio(cert_pem).get(), nullptr, RefusePassphrase, &wanted));
  if (!cert)
    return utils::Status::Error(utils::Sprintf("failed to load client cert %s: %s", c.CertFile, OpenSslError()));
  PKeyPtr key(PEM_read_bio_PrivateKey(MemBio(key_pem).get(), nullptr, RefusePassphrase, &wanted));
  if (!key && wanted) {
    ERR_clear_error();
    return utils::Status::Error(utils::Sprintf(
        "failed to load client key %s: the key is encrypted with a pass phrase, which the engine cannot ask for; "
        "use an unencrypted key readable only by the engine's account",
        c.KeyFile));
  }
  if (!key) return utils::Status::Error(utils::Sprintf("failed to load client key %s: %s", c.KeyFile, OpenSslError()));
  if (X509_check_private_key(cert.get(), key.get()) != 1)
    return utils::Status::Error(
        utils::Sprintf("client key %s does not match client cert %s: %s", c.KeyFile, c.CertFile, OpenSslError()));
  return utils::Status::Ok();
}

// Every well-formed CERTIFICATE block of the text, re-encoded; other blocks and damaged
// certificates are skipped, as a trust store does when it appends PEM data.
std::string UsableCertificates(const std::string& pem) {
  BioPtr in = MemBio(pem);
  BioPtr out(BIO_new(BIO_s_mem()));
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      const unsigned char* p = data;
      X509Ptr cert(d2i_X509(nullptr, &p, len));
      if (cert) PEM_write_bio_X509(out.get(), cert.get());
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  char* bytes = nullptr;
  const long n = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<size_t>(n));
}

}  // namespace

std::string ServerNameOf(const std::string& address) { return address.substr(0, address.find(':')); }

utils::Result<TransportCreds> Certificate::GetTransportCredsForClient() const {
  auto cert = ReadFile(CertFile);
  if (!cert.ok()) return utils::Status::Error("failed to load client cert: " + cert.message());
  auto key = ReadFile(KeyFile);
  if (!key.ok()) return utils::Status::Error("failed to load client key: " + key.message());
  MORVIK_RETURN_IF_ERROR(CheckKeyPair(*cert, *key, *this));

  auto ca = ReadFile(CAFile);
  if (!ca.ok()) return utils::Status::Error(utils::Sprintf("failed to read ca cert: %s", ca.message()));
  std::string roots = UsableCertificates(*ca);
  if (roots.empty()) return utils::Status::Error("failed to append certs");

  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = std::move(roots);
  opts.pem_private_key = std::move(*key);
  opts.pem_cert_chain = std::move(*cert);
  return TransportCreds{grpc::SslCredentials(opts), ServerName};
}

}  // namespace rpc::auth
