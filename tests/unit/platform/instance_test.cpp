// One program per data folder, on real folders, sockets and processes: the owner, a later start
// answered or not, a killed owner, lock files that are not the user's, and strangers on the
// channel. Two claims in one process conflict as two processes do (each opens the lock file).
#include "platform/instance_linux.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstanceClaim::Kind;
using harbix::testing::read_file;
using harbix::testing::TempDir;

constexpr uid_t kStranger = 65534;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Answers later starts from a thread, as the owner's main loop does: whatever is ready is taken,
// and nothing waits.
class Answering {
 public:
  explicit Answering(InstanceOwner& owner)
      : m_thread([this, &owner] {
          std::set<int> held;
          while (!m_stop) {
            const auto now = InstanceOwner::Clock::now();
            for (int fd : owner.accept_waiting(now)) held.insert(fd);
            for (auto it = held.begin(); it != held.end();) {
              const auto r = owner.read_request(*it);
              if (r == InstanceOwner::Request::show) ++m_shown;
              it = r == InstanceOwner::Request::incomplete ? std::next(it) : held.erase(it);
            }
            for (int fd : owner.drop_silent(now)) held.erase(fd);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~Answering() {
    m_stop = true;
    m_thread.join();
  }
  int shown() const { return m_shown; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_shown{0};
  std::thread m_thread;
};

// A connection to `path` of this process, non-blocking; -1 when it cannot connect.
int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end has closed `fd` (after whatever it sent).
bool closed_by_peer(int fd) {
  char c;
  for (;;) {
    const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// A child process that runs `work` as the stranger and reports one byte back.
char as_stranger(const std::function<char()>& work) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    char c = 'x';
    if (::setgid(kStranger) == 0 && ::setuid(kStranger) == 0) c = work();
    (void)!::write(out[1], &c, 1);
    ::_exit(0);
  }
  ::close(out[1]);
  char c = 0;
  (void)!::read(out[0], &c, 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return c;
}

class Instance : public ::testing::Test {
 protected:
  fs::path folder() const { return m_tmp.path() / "data" / "harbix"; }
  std::string lock_path() const { return (folder() / "instance.lock").string(); }
  std::string socket_path() const { return (folder() / "instance.sock").string(); }
  TempDir m_tmp;
};

TEST_F(Instance, FirstStartOwnsThePrivateFolderAndWritesItsPid) {
  auto claim = claim_instance(folder(), 0ms);
  ASSERT_EQ(claim.kind, Kind::owner) << claim.message;
  ASSERT_TRUE(claim.owner);
  EXPECT_EQ(mode_of(folder().string()), 0700u);
  EXPECT_EQ(mode_of(lock_path()), 0600u);
  EXPECT_EQ(mode_of(socket_path()) & 0777, 0600u);
  EXPECT_EQ(read_file(lock_path()), std::to_string(::getpid()) + "\n");
  EXPECT_GE(claim.owner->listener(), 0);
}

TEST_F(Instance, LaterStartIsAnsweredOrEndsWithTheHoldersPid) {
  auto first = claim_instance(folder(), 0ms);
  ASSERT_EQ(first.kind, Kind::owner);

  // Nobody answers (a stopped or busy owner): the later start gives up and names the holder.
  auto unanswered = claim_instance(folder(), 300ms);
  EXPECT_EQ(unanswered.kind, Kind::busy);
  EXPECT_EQ(unanswered.holder, ::getpid());
  EXPECT_EQ(unanswered.message, "harbix: another Harbix process (pid " +
                                    std::to_string(::getpid()) + ") holds the data folder " +
                                    folder().string() + " and did not answer; this start ends");
  EXPECT_FALSE(unanswered.owner);

  {
    Answering answering(*first.owner);
    auto answered = claim_instance(folder(), 10s);
    EXPECT_EQ(answered.kind, Kind::handed_over) << answered.message;
    EXPECT_FALSE(answered.owner);
    EXPECT_GE(answering.shown(), 1);
  }

  // Once the owner stops answering, a later start waits for the lock, and gets it when the
  // owner has gone.
  first.owner->close_channel();
  EXPECT_FALSE(fs::exists(socket_path()));
  std::thread ending([&] {
    std::this_thread::sleep_for(200ms);
    first.owner.reset();
  });
  auto next = claim_instance(folder(), 30s);
  ending.join();
  EXPECT_EQ(next.kind, Kind::owner) << next.message;
}

TEST_F(Instance, KilledOwnerLeavesTheFolderFreeAtOnce) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto claim = claim_instance(folder(), 0ms);
    const char c = claim.kind == Kind::owner ? 'o' : 'x';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The dead owner's socket is still there; the next start takes its place.
  EXPECT_TRUE(fs::exists(socket_path()));
  auto claim = claim_instance(folder(), 0ms);
  EXPECT_EQ(claim.kind, Kind::owner) << claim.message;
  Answering answering(*claim.owner);
  EXPECT_EQ(claim_instance(folder(), 10s).kind, Kind::handed_over);
}

TEST_F(Instance, LockFileThatIsNotTheUsersStopsTheStart) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string message_part;
  } cases[] = {
      {"a link", [](const std::string& p) { fs::create_symlink("/tmp/elsewhere", p); },
       "harbix: cannot open the lock file "},
      {"a folder", [](const std::string& p) { fs::create_directory(p); },
       "harbix: cannot open the lock file "},
      {"another user's file",
       [](const std::string& p) {
         harbix::testing::write_file(p, "1\n");
         ASSERT_EQ(::chown(p.c_str(), kStranger, kStranger), 0);
         ::chmod(p.c_str(), 0666);
       },
       "belongs to another user (uid 65534); this start ends"},
  };
  for (const auto& c : cases) {
    if (::geteuid() != 0 && std::string(c.name) == "another user's file") continue;
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.plant(lock_path());
    auto claim = claim_instance(folder(), 0ms);
    EXPECT_EQ(claim.kind, Kind::refused) << c.name;
    EXPECT_NE(claim.message.find(c.message_part), std::string::npos)
        << c.name << ": " << claim.message;
    EXPECT_FALSE(claim.owner) << c.name;
  }
}

// Another user where the folder lets it in (made open by its owner): a socket it puts in the
// owner's place is no owner, however it answers, and its requests are not answered.
TEST_F(Instance, StrangersOnTheChannelAreNotTheOwnerNorAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim_instance(folder(), 0ms);
  ASSERT_EQ(first.kind, Kind::owner);
  ::chmod(m_tmp.path().c_str(), 0711);
  ::chmod(folder().parent_path().c_str(), 0711);
  ::chmod(folder().c_str(), 0777);
  ::chmod(socket_path().c_str(), 0666);

  // The stranger asks the owner to show its panel.
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread owner_side([&] {
    while (!done) {
      for (int fd : first.owner->accept_waiting(InstanceOwner::Clock::now())) {
        ++answered;  // another user's connection is never held
        (void)fd;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const std::string path = socket_path();
  const char asked = as_stranger([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 'c';
    // The owner may close it before it speaks: no SIGPIPE then.
    (void)!::send(fd, "show\n", 5, MSG_NOSIGNAL);
    char answer[4] = {};
    return ::read(fd, answer, sizeof answer) > 0 ? 'a' : 'n';
  });
  done = true;
  owner_side.join();
  EXPECT_EQ(asked, 'n');
  EXPECT_EQ(answered, 0);

  // The stranger replaces the owner's socket with its own, which answers anyone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setgid(kStranger) != 0 || ::setuid(kStranger) != 0) ::_exit(1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
      ::_exit(1);
    ::chmod(path.c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char request[16];
      (void)!::read(peer, request, sizeof request);
      (void)!::write(peer, "ok\n", 3);
      ::close(peer);
    }
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto later = claim_instance(folder(), 500ms);
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  EXPECT_EQ(later.kind, Kind::busy) << later.message;
}

// A request is read as it comes, a piece at a time; whatever else comes ends the connection.
TEST_F(Instance, RequestsAreReadAsTheyComeWithoutWaiting) {
  auto claim = claim_instance(folder(), 0ms);
  ASSERT_EQ(claim.kind, Kind::owner);
  InstanceOwner& owner = *claim.owner;
  const auto now = InstanceOwner::Clock::now();
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, each read before the next
    bool close_after = false;
    InstanceOwner::Request outcome;
    bool answered;
  } cases[] = {
      {"whole at once", {"show\n"}, false, InstanceOwner::Request::show, true},
      {"in pieces", {"sh", "ow", "\n"}, false, InstanceOwner::Request::show, true},
      {"silent so far", {}, false, InstanceOwner::Request::incomplete, false},
      {"half, then silent", {"sho"}, false, InstanceOwner::Request::incomplete, false},
      {"something else", {"hello\n"}, false, InstanceOwner::Request::dropped, false},
      {"more than asked", {"show\nshow\n"}, false, InstanceOwner::Request::dropped, false},
      {"gone before a word", {}, true, InstanceOwner::Request::dropped, false},
      {"gone halfway", {"sh"}, true, InstanceOwner::Request::dropped, false},
  };
  for (const auto& c : cases) {
    const int client = connect_to(socket_path());
    ASSERT_GE(client, 0) << c.name;
    const auto taken = owner.accept_waiting(now);
    ASSERT_EQ(taken.size(), 1u) << c.name;
    auto outcome = owner.read_request(taken[0]);
    for (const auto& piece : c.pieces) {
      ASSERT_EQ(outcome, InstanceOwner::Request::incomplete) << c.name;
      ASSERT_EQ(::send(client, piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      outcome = owner.read_request(taken[0]);
    }
    if (c.close_after) {
      ::shutdown(client, SHUT_WR);
      outcome = owner.read_request(taken[0]);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    char answer[8] = {};
    const ssize_t got = ::recv(client, answer, sizeof answer, MSG_DONTWAIT);
    EXPECT_EQ(got > 0 && std::string(answer) == "ok\n", c.answered) << c.name;
    EXPECT_EQ(owner.held(), outcome == InstanceOwner::Request::incomplete ? 1u : 0u) << c.name;
    (void)owner.drop_all();
    ::close(client);
  }
}

// Silent connections are held only up to a bound and for a while: then closed unanswered, and a
// later start is answered all the same.
TEST_F(Instance, SilentConnectionsAreBoundedAndDropped) {
  auto claim = claim_instance(folder(), 0ms);
  ASSERT_EQ(claim.kind, Kind::owner);
  InstanceOwner& owner = *claim.owner;
  const auto at = InstanceOwner::Clock::now();
  std::vector<int> clients;
  std::size_t taken = 0;
  while (clients.size() < 300) {
    const int fd = connect_to(socket_path());
    if (fd >= 0) clients.push_back(fd);
    taken += owner.accept_waiting(at).size();  // makes room in the listener's queue
  }
  EXPECT_EQ(taken, InstanceOwner::kMaxHeld);
  EXPECT_EQ(owner.held(), InstanceOwner::kMaxHeld);
  // Those over the bound were closed at once, unanswered.
  std::size_t closed = 0;
  for (int fd : clients) closed += closed_by_peer(fd);
  EXPECT_EQ(closed, clients.size() - InstanceOwner::kMaxHeld);
  EXPECT_EQ(owner.next_deadline(), at + InstanceOwner::kSilenceLimit);

  // Before the limit nothing goes; at it, every silent one does.
  EXPECT_TRUE(owner.drop_silent(at + InstanceOwner::kSilenceLimit - 1ms).empty());
  EXPECT_EQ(owner.drop_silent(at + InstanceOwner::kSilenceLimit).size(), InstanceOwner::kMaxHeld);
  EXPECT_EQ(owner.held(), 0u);
  EXPECT_EQ(owner.next_deadline(), std::nullopt);
  for (int fd : clients) EXPECT_TRUE(closed_by_peer(fd));

  // With the bound taken by silent connections again, a later start still hands over once
  // they fall silent for good.
  std::vector<int> silent;
  {
    Answering answering(owner);
    while (owner.held() < InstanceOwner::kMaxHeld) {
      if (const int fd = connect_to(socket_path()); fd >= 0) silent.push_back(fd);
    }
    const auto later = claim_instance(folder(), 30s);
    EXPECT_EQ(later.kind, Kind::handed_over) << later.message;
    EXPECT_EQ(answering.shown(), 1);
  }
  for (int fd : clients) ::close(fd);
  for (int fd : silent) ::close(fd);
}

TEST(InstancePaths, LongFolderUsesThePrivateRuntimeFolderOrNone) {
  TempDir tmp;
  const fs::path runtime = tmp.path() / "run";
  fs::create_directories(runtime);
  const fs::path deep = tmp.path() / std::string(120, 'd') / "harbix";
  const fs::path shallow = tmp.path() / "harbix";
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";

  EXPECT_EQ(instance_paths(shallow).socket, (shallow / "instance.sock").string());
  EXPECT_EQ(instance_paths(deep).lock, (deep / "instance.lock").string());

  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const auto there = instance_paths(deep).socket;
  ASSERT_TRUE(there);
  EXPECT_EQ(fs::path(*there).parent_path(), runtime);
  EXPECT_EQ(instance_paths(deep).socket, there) << "the same name at every start";
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  EXPECT_FALSE(instance_paths(deep).socket) << "a runtime folder others can read is not used";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(instance_paths(deep).socket);
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
}  // namespace harbix::platform
