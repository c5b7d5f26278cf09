// One program per data folder. The owner holds an exclusive flock on `instance.lock` in the data
// folder for its whole life (the kernel drops it with the process, so a killed owner blocks no
// later start) and listens on a Unix socket beside it; a later start that cannot take the lock
// asks the owner there to bring its panel forward. Both ends deal only with the same user
// (SO_PEERCRED): a socket of anyone else is no owner, and a request of anyone else is ignored.
// The command runner never claims: it works beside the program on the same folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace harbix::platform {

struct InstancePaths {
  std::string lock;
  // The data folder's `instance.sock`; where that is too long for a socket address, one in
  // $XDG_RUNTIME_DIR (when that folder is the user's own and private); else none.
  std::optional<std::string> socket;
};
InstancePaths instance_paths(const std::filesystem::path& data_folder);

class InstanceOwner;

struct InstanceClaim {
  enum class Kind {
    owner,        // this process holds the data folder (`owner` is set)
    handed_over,  // the holder answered that it brings its panel forward
    busy,         // another process holds the folder and did not answer in time
    refused,      // the folder or its lock file cannot be used (another user's, unopenable)
  };
  Kind kind = Kind::refused;
  std::unique_ptr<InstanceOwner> owner;
  std::string message;          // busy, refused: the one line for standard error
  std::optional<pid_t> holder;  // busy: the holder's process id, when it wrote one
};

// Creates the data folder when it is missing, then takes its lock or asks the holder, trying
// again until `answer_wait` has passed (a holder that ends meanwhile leaves the lock to this
// start).
InstanceClaim claim_instance(const std::filesystem::path& data_folder,
                             std::chrono::milliseconds answer_wait);

// The owner answers on its main loop and never waits there: each later start's connection is
// accepted and read without blocking, held until its request is whole (a source per
// connection), and closed unanswered when it stays silent too long or when too many are held.
class InstanceOwner {
 public:
  using Clock = std::chrono::steady_clock;
  // Connections held at once; one more is closed at its accept.
  static constexpr std::size_t kMaxHeld = 16;
  // How long a connection may stay without its whole request.
  static constexpr std::chrono::milliseconds kSilenceLimit{1000};
  // Connections taken from the listener in one go; the rest wait for the next turn.
  static constexpr int kAcceptsPerTurn = 64;

  ~InstanceOwner();
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;

  // The listening socket (non-blocking), or -1 without a channel.
  int listener() const { return m_listener; }

  // Accepts the starts waiting on the listener, without blocking: another user's connection,
  // and one beyond kMaxHeld, are closed at once. Answers the connections now held (each
  // non-blocking), to be read when they are readable.
  std::vector<int> accept_waiting(Clock::time_point now);
  enum class Request {
    incomplete,  // still held
    show,        // it asked for the panel and has been answered; closed
    dropped,     // it sent something else or went away; closed
  };
  // Reads what the held connection `fd` has sent, without blocking.
  Request read_request(int fd);
  // Closes the held connections that have been silent for kSilenceLimit at `now`; answers them.
  std::vector<int> drop_silent(Clock::time_point now);
  // When the next held connection falls silent; nothing while none is held.
  std::optional<Clock::time_point> next_deadline() const;
  // Closes every held connection; answers them.
  std::vector<int> drop_all();
  std::size_t held() const;

  // Later starts are no longer answered: the socket goes, so that they wait for the lock
  // instead of for an answer. Thread-safe, once.
  void close_channel();
  // Gives the data folder up (the channel too), for a successor this process starts itself.
  // Thread-safe, once.
  void release();

 private:
  friend InstanceClaim claim_instance(const std::filesystem::path&, std::chrono::milliseconds);
  InstanceOwner(int lock_fd, std::optional<std::string> socket_path);
  void open_channel();

  struct Held {
    Clock::time_point deadline;
    std::string received;
  };

  int m_lock_fd;
  int m_listener = -1;
  std::optional<std::string> m_socket_path;
  mutable std::mutex m_held_mutex;
  std::map<int, Held> m_held;
  std::atomic<bool> m_channel_closed{false};
  std::atomic<bool> m_released{false};
};

}  // namespace harbix::platform
