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
#include <memory>
#include <optional>
#include <string>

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

class InstanceOwner {
 public:
  ~InstanceOwner();
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;

  // The listening socket (non-blocking), or -1 without a channel.
  int listener() const { return m_listener; }
  // Takes one waiting start: true when it was this user's and asked for the panel; it has been
  // answered then. False too when nothing was waiting.
  bool answer_one();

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

  int m_lock_fd;
  int m_listener = -1;
  std::optional<std::string> m_socket_path;
  std::atomic<bool> m_channel_closed{false};
  std::atomic<bool> m_released{false};
};

}  // namespace harbix::platform
