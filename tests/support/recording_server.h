// A small HTTP (or HTTPS) server on 127.0.0.1 for the network tests: it records every request
// (method, path, headers, raw body, arrival time) and answers each path by its route's mode.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harbix::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;

  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

struct Route {
  enum class Mode {
    answer,       // status and body with Content-Length
    hang,         // never answers (until the server goes)
    close_early,  // announces `length` bytes, sends `body`, closes
    pieces,       // sends `pieces` one by one with a pause between them
    redirect,     // 302 to `location`
  };
  Mode mode = Mode::answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::string> pieces;
  bool content_length = true;  // pieces: announce the sum, or send without a length
  std::size_t length = 0;      // close_early: the announced length
  std::string location;
  std::optional<std::string> require_accept;  // else 406
  // pieces: called before piece n (n >= 1) goes out; by default a pause. A test that counts
  // pieces lets it wait until the client has the earlier ones, so none are read together.
  std::function<void(std::size_t next)> pace;

  static Route answer(int status, std::string body, std::string type = "application/json") {
    Route r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
  }
  static Route hang() {
    Route r;
    r.mode = Mode::hang;
    return r;
  }
  static Route close_early(std::string body, std::size_t length) {
    Route r;
    r.mode = Mode::close_early;
    r.body = std::move(body);
    r.length = length;
    r.content_type = "application/octet-stream";
    return r;
  }
  static Route in_pieces(std::vector<std::string> pieces, bool content_length = true) {
    Route r;
    r.mode = Mode::pieces;
    r.pieces = std::move(pieces);
    r.content_length = content_length;
    r.content_type = "application/octet-stream";
    return r;
  }
  static Route redirect(std::string location) {
    Route r;
    r.mode = Mode::redirect;
    r.location = std::move(location);
    return r;
  }
  Route paced(std::function<void(std::size_t)> p) && {
    pace = std::move(p);
    return std::move(*this);
  }
  Route accepting(std::string accept) && {
    require_accept = std::move(accept);
    return std::move(*this);
  }
};

class RecordingServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate and key files.
  RecordingServer() : m_server(std::make_unique<httplib::Server>()) { start(); }
  RecordingServer(const std::string& cert, const std::string& key)
      : m_server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
    start();
  }
  ~RecordingServer() {
    {
      std::lock_guard lock(m_mutex);
      m_closing = true;
    }
    m_release.notify_all();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
  }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(r);
  }

  std::string base(bool https = false) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
  }
  int port() const { return m_port; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // Waits until `n` requests have arrived; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
  }

 private:
  void start() {
    m_server->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the test server cannot bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Route r;
    {
      std::lock_guard lock(m_mutex);
      RecordedRequest rec{req.method, req.path, {}, req.body, std::chrono::steady_clock::now()};
      // The library adds the socket's addresses as headers of its own; they were not sent.
      for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
          rec.headers.emplace(k, v);
      m_requests.push_back(std::move(rec));
      auto it = m_routes.find(req.path);
      if (it == m_routes.end()) {
        r.status = 404;
        r.body = "no route";
        r.content_type = "text/plain";
      } else {
        r = it->second;
      }
    }
    m_arrived.notify_all();
    if (r.require_accept && req.get_header_value("Accept") != *r.require_accept) {
      res.status = 406;
      res.set_content("wrong Accept", "text/plain");
      return;
    }
    res.status = r.status;
    switch (r.mode) {
      case Route::Mode::answer: res.set_content(r.body, r.content_type); break;
      case Route::Mode::hang: {
        std::unique_lock lock(m_mutex);
        m_release.wait(lock, [this] { return m_closing; });
        break;
      }
      case Route::Mode::close_early:
        res.set_content_provider(r.length, r.content_type,
                                 [body = r.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= body.size()) return false;  // drops the link
                                   sink.write(body.data() + offset, body.size() - offset);
                                   return true;
                                 });
        break;
      case Route::Mode::pieces: {
        auto provide = [pieces = r.pieces, pace = r.pace,
                        next = std::make_shared<std::size_t>(0)](size_t, httplib::DataSink& sink) {
          if (*next >= pieces.size()) {
            sink.done();
            return true;
          }
          if (*next > 0) {
            if (pace) pace(*next);
            else std::this_thread::sleep_for(std::chrono::milliseconds(60));
          }
          const auto& p = pieces[(*next)++];
          sink.write(p.data(), p.size());
          return true;
        };
        if (r.content_length) {
          std::size_t total = 0;
          for (const auto& p : r.pieces) total += p.size();
          res.set_content_provider(total, r.content_type,
                                   [provide](size_t offset, size_t len, httplib::DataSink& sink) {
                                     (void)len;
                                     return provide(offset, sink);
                                   });
        } else {
          res.set_content_provider(r.content_type, provide);
        }
        break;
      }
      case Route::Mode::redirect: res.set_redirect(r.location, 302); break;
    }
  }

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::condition_variable m_release;
  bool m_closing = false;
  std::map<std::string, Route> m_routes;
  std::vector<RecordedRequest> m_requests;
};

// Counts the pieces a client has received, for Route::pace.
class PieceCounter {
 public:
  void received() {
    {
      std::lock_guard lock(m_mutex);
      ++m_count;
    }
    m_changed.notify_all();
  }
  // Waits (up to 5 s) until `n` pieces have been received.
  void wait_for(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_count >= n; });
  }
  std::function<void(std::size_t)> pace() {
    return [this](std::size_t n) { wait_for(n); };
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_count = 0;
};

// A listening socket on 127.0.0.1 that only counts the connections made to it (each is closed at
// once). A client told to connect to 0.0.0.0 on its port reaches it too: Linux takes that address
// for the loopback one, which makes it a stand-in for another host that never leaves the machine.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_socket, 16) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("ConnectionCounter: no listening socket");
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      while (!m_stop) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(m_socket, nullptr, nullptr);
        if (c >= 0) {
          ++m_count;
          ::close(c);
        }
      }
    });
  }
  ~ConnectionCounter() {
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
  }
  int port() const { return m_port; }
  int count() const { return m_count; }

 private:
  int m_socket = -1;
  int m_port = 0;
  std::atomic<int> m_count{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A self-signed certificate for 127.0.0.1 made by openssl in `folder`; {cert, key}.
inline std::pair<std::string, std::string> make_self_signed(const std::filesystem::path& folder) {
  const auto cert = (folder / "cert.pem").string();
  const auto key = (folder / "key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return {cert, key};
}

// Servers of the tests are reached directly, whatever proxy the machine names.
inline void bypass_proxies() { ::setenv("NO_PROXY", "127.0.0.1,localhost,0.0.0.0", 1); }

}  // namespace harbix::testing
