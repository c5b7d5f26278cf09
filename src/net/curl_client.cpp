/*
 * Performs one HTTP request with libcurl and returns either the response or a failure text.
 * perform sets up an easy handle with the request's headers, method, timeouts and allowed
 * protocols, then drives it through a multi handle of its own, polling every kPollMs so that the
 * request's abort signal is checked between polls. All callbacks share one Transfer. The header
 * callback collects the last response's headers. The write callback hands body pieces to the
 * request's reader or buffers them under a size cap. Two guards refuse plain http to any
 * non-loopback address: once when a socket is opened and again before each request goes out. The
 * Transfer's flags decide which failure text perform returns.
 */
#include "net/curl_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace harbix::net {

namespace {

constexpr int kPollMs = 20;  // the longest an abort goes unnoticed while a transfer waits

bool is_loopback_ip(const char* ip) {
  in_addr v4{};
  if (::inet_pton(AF_INET, ip, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip, &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// The same test on the socket address curl is about to use; an addrlen too short for its family's
// struct counts as not loopback.
bool is_loopback_address(const curl_sockaddr& a) {
  if (a.family == AF_INET && a.addrlen >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a.addr);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.family == AF_INET6 && a.addrlen >= sizeof(sockaddr_in6)) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(&a.addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// A null url, as when curl has no effective address to report, counts as not https.
bool starts_with_https(const char* url) { return url && ::strncasecmp(url, "https:", 6) == 0; }

// Per-call state reached by every callback through its user pointer; it lives on perform's stack.
// The flags record why a callback stopped the transfer, because curl itself reports only a generic
// error.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool stopped_by_reader = false;
  bool too_large = false;
  bool refused_plain = false;
};

// Header names and values lose surrounding blanks and the trailing CRLF that curl passes with each
// line.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Clearing on each status line keeps only the last response's headers: after a 302 and then a 200,
// only the 200's headers remain. Lines without a colon, such as the blank line that ends a head,
// are skipped, and returning the full length lets curl continue.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response (a redirect, a 100 Continue, the final one) starts with its status line.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  t->response.headers.push_back({std::string(trim_blanks(line.substr(0, colon))),
                                 std::string(trim_blanks(line.substr(colon + 1)))});
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  // The status is read once, at the first body piece, so that the reader sees it together with the
  // headers.
  if (!t->head_done) {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
    t->head_done = true;
  }
  const HttpRequest& r = *t->request;
  if (r.on_body) {
    // A reader that returns false ends the transfer; the flag lets perform report kStoppedByReader
    // instead of curl's write error.
    if (!r.on_body(t->response, piece)) {
      t->stopped_by_reader = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
  }
  // A max_body of zero means no cap. The check comes before the append, so the body never exceeds
  // the cap: with a cap of 100, 90 bytes held and 20 more arriving, the transfer fails.
  if (r.max_body && t->response.body.size() + piece.size() > r.max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(piece);
  return piece.size();
}

// Runs before each new connection is made, that of a redirect included, with the address it is
// for: plain http must never reach out to another host, not even as far as a TCP handshake.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // While a redirect is being followed, the effective address is already the new one.
  const char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (!starts_with_https(url) && !is_loopback_address(*address)) {
    t->refused_plain = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from passing to a program started through exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs before each request goes out on its connection, redirects included: the second guard,
// on the address actually connected to.
int on_prereq(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  const char* scheme = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_SCHEME, &scheme);
  // https connections always pass; a plain one passes only when the address actually reached is
  // loopback.
  if (scheme && ::strcasecmp(scheme, "https") == 0) return CURL_PREREQFUNC_OK;
  return is_loopback_ip(primary_ip) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// curl_global_init must run once before any handle is made; call_once also covers concurrent first
// calls.
void init_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::perform(const HttpRequest& request) {
  init_http();
  // A request that is already aborted fails before any handle is made.
  if (request.abort && request.abort->aborted()) return fail(std::string(kAborted));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail("the HTTP client could not be made");

  Transfer t;
  t.request = &request;
  t.easy = easy.get();
  char error[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns the new list, or null, in which case the old list stays and that
  // header is dropped; release comes before reset so that the list which next extends is not
  // freed.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& h : request.headers) add_header(h.name + ": " + h.value);
  // An empty Expect header removes the one curl would add to a body-carrying request.
  add_header("Expect:");  // never wait for a 100 Continue

  CURL* c = easy.get();
  // Without NOSIGNAL, curl may use signals for timeouts, which is unsafe when several threads run
  // transfers.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // A request that starts on https stays on https; plain http to a loopback service may move to
  // https.
  const bool https = starts_with_https(request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  // A zero or negative timeout leaves curl's default in place.
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // curl ends the transfer when it moves fewer than low_speed_bytes per second for low_speed_time
  // seconds.
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }

  // A multi handle of its own so that the wait can look at the abort signal between polls.
  curl_multi_add_handle(multi.get(), c);
  CURLcode outcome = CURLE_OK;
  bool aborted = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      break;
    }
    // Once nothing is running, the finished transfer's result is taken from the multi handle's
    // message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) outcome = msg->data.result;
      break;
    }
    if (request.abort && request.abort->aborted()) {
      aborted = true;
      break;
    }
    // Each poll waits at most kPollMs for activity, so an abort is noticed within about 20 ms plus
    // one perform step.
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), c);

  // The callbacks' own reasons take precedence over curl's outcome, in this order: abort, reader
  // stop, size cap.
  if (aborted) return fail(std::string(kAborted));
  if (t.stopped_by_reader) return fail(std::string(kStoppedByReader));
  if (t.too_large) return fail(std::string(kBodyTooLarge));
  if (outcome != CURLE_OK) {
    // A socket refused by on_open_socket surfaces as CURLE_COULDNT_CONNECT; the flag turns it into
    // kPlainHttpRefused.
    if (t.refused_plain && outcome == CURLE_COULDNT_CONNECT)
      return fail(std::string(kPlainHttpRefused));
    std::string text = curl_easy_strerror(outcome);
    if (error[0]) text += std::string(": ") + error;
    return fail(std::move(text));
  }
  // The status is read again here so that a response with no body, where on_write never ran, still
  // carries its code.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

// One shared client, built on first use as a function-local static.
HttpClient& curl_http_client() {
  static CurlHttpClient client;
  return client;
}

}  // namespace harbix::net
