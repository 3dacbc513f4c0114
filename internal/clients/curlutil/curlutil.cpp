#include "internal/clients/curlutil/curlutil.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace curlutil {
namespace {

std::once_flag g_init;

// libcurl's OpenSSL back end hands us its context before each handshake; the extra roots go
// into its store so that the system's stay trusted too.
CURLcode AddTrustedCertificates(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

Handle NewHandle() {
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Handle(curl_easy_init());
}

Slist MakeSlist(std::initializer_list<std::string> items) {
  curl_slist* list = nullptr;
  for (const auto& item : items) {
    curl_slist* next = curl_slist_append(list, item.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = next;
  }
  return Slist(list);
}

utils::Status UseVerifiedTls(CURL* curl, const std::string& extra_ca_file) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (extra_ca_file.empty()) return utils::Status::Ok();
  if (::access(extra_ca_file.c_str(), R_OK) != 0) {
    return utils::Status::Error("trusted CA file " + extra_ca_file + ": " + std::strerror(errno));
  }
  // A cached store would outlive this handle's additions or miss them; build it per connection.
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddTrustedCertificates);
  // The handle keeps the pointer; callers keep the settings record alive for the transfer.
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_file));
  return utils::Status::Ok();
}

std::string ErrorText(CURLcode code, const char* errbuf) {
  if (errbuf != nullptr && *errbuf != '\0') {
    std::string text = errbuf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace curlutil
