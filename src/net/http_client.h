// The HTTP client seam: one request, one final response. The libcurl backend serves the program;
// tests talk to servers of their own on 127.0.0.1 through it, or use RecordingHttpClient.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace harbix::net {

struct Header {
  std::string name;
  std::string value;
};

// Ends waits and transfers from another thread; once set it stays set.
class AbortSignal {
 public:
  void abort();
  bool aborted() const { return m_aborted.load(); }
  // Sleeps for `d` unless aborted first; false when aborted.
  bool wait_for(std::chrono::steady_clock::duration d) const;

 private:
  std::atomic<bool> m_aborted{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
};

// The final response's status line and headers, as the body starts to arrive.
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : ResponseHead {
  std::string body;  // empty when the request streamed its body
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds total_timeout{0};    // 0: none
  // Ends the transfer when fewer than `low_speed_bytes` a second arrive for `low_speed_time`.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  bool follow_redirects = true;
  // A body held in memory above this many bytes fails the request (0: no cap).
  std::size_t max_body = 0;
  // Streams the final response's body piece by piece instead of holding it; false ends the
  // transfer with kStoppedByReader.
  std::function<bool(const ResponseHead&, std::string_view piece)> on_body;
  const AbortSignal* abort = nullptr;
};

inline constexpr std::string_view kAborted = "the transfer was aborted";
inline constexpr std::string_view kStoppedByReader = "the transfer was stopped by its reader";
inline constexpr std::string_view kBodyTooLarge = "the response body is too large";
inline constexpr std::string_view kPlainHttpRefused =
    "plain http is spoken only to a loopback address";

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the exchange ends. Any status is a response; errors are failures to get one
  // (connection, TLS, limits, abort), as text.
  virtual Result<HttpResponse> perform(const HttpRequest& request) = 0;
};

}  // namespace harbix::net
