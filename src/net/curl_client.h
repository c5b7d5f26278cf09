// The libcurl backend of the HTTP client seam. Every request gets a handle of its own (nothing is
// shared or kept between requests). Only https is spoken, and plain http only to a loopback
// address (checked on each address before it is connected to, redirects included; a request that
// starts on https is never redirected to http); certificates are
// always verified; no signals are used; bodies are passed on as sent (no content decoding).
#pragma once

#include <memory>

#include "net/http_client.h"

namespace harbix::net {

// curl_global_init, once per process. Call it before the program starts any thread.
void init_http();

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> perform(const HttpRequest& request) override;
};

HttpClient& curl_http_client();

}  // namespace harbix::net
