// libcurl set-up shared by the transfer clients: one global initialisation, TLS that is always
// verified (TLS 1.2 or later, the system's roots plus the trusted CA file setting), and one
// function that turns a failed transfer into an error text.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "internal/base/utils/status.h"

namespace curlutil {

struct HandleDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
Slist MakeSlist(std::initializer_list<std::string> items);

// A new easy handle after the process-wide initialisation; null only when libcurl is out of memory.
Handle NewHandle();

// Peer and host verification on, TLS 1.2 minimum, and the PEM certificates of `extra_ca_file`
// (empty: none) trusted beside the system's roots. A named file that cannot be read is an error.
utils::Status UseVerifiedTls(CURL* curl, const std::string& extra_ca_file);

// "what failed: reason", where the reason prefers libcurl's detailed message in `errbuf`
// (a CURL_ERROR_SIZE buffer set with CURLOPT_ERRORBUFFER) over the code's generic text.
std::string ErrorText(CURLcode code, const char* errbuf);

}  // namespace curlutil
