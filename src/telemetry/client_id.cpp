/*
 * Reads this installation's client id from the data folder, or makes a new one and tries to store
 * it. load_or_create hands the path to read_id_file, then accepts the text only when it is valid
 * UTF-8 and not blank once trimmed. Otherwise new_client_id builds a seed with client_id_seed from
 * the process id, two clock readings and a stack address, and hashes it. Nothing is cached between
 * calls.
 */
#include "telemetry/client_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/data_dir.h"
#include "core/fs.h"
#include "core/text.h"
#include "crypto/digest.h"

namespace harbix::telemetry {

namespace {

// A file whose stat size is above this is skipped unread.
constexpr std::size_t kMaxIdFile = 4096;

// The file's bytes, or nothing when it is missing, unreadable, not a regular file of the user's
// own (a link to one included) or too big.
std::optional<std::string> read_id_file(const std::string& path) {
  int fd = -1;
  struct stat st {};
  if (open_data_file(path, O_RDONLY, fd, &st) != 0) return std::nullopt;
  std::optional<std::string> out;
  // The buffer holds one byte more than the limit, so a file that grew after the stat fills it and
  // is rejected: a 4096-byte file reads 4096 then 0 and is kept, while 4097 bytes end the loop
  // with got above the limit.
  if (static_cast<std::uint64_t>(st.st_size) <= kMaxIdFile) {
    std::string text(kMaxIdFile + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0) {
        got = text.size();  // a read error: unusable
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      if (got == text.size()) break;
    }
    if (got <= kMaxIdFile) {
      text.resize(got);
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

std::uint64_t since_epoch_ns(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // A clock set before the epoch yields 0 instead of a wrapped huge value.
  return ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
}

std::string new_client_id() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t n = since_epoch_ns(std::chrono::system_clock::now());
  const std::uint64_t s = since_epoch_ns(std::chrono::system_clock::now()) % 1'000'000'000ULL;
  volatile int on_stack = 0;
  const auto address = reinterpret_cast<std::uintptr_t>(&on_stack);
  // The unsigned product wraps modulo 2^64; the stack address is XORed in after the pid is added.
  const std::uint64_t m = (s * 2654435761ULL + pid) ^ static_cast<std::uint64_t>(address);
  return crypto::sha256_hex(client_id_seed(pid, n, m));
}

}  // namespace

std::string client_id_seed(std::uint32_t pid, std::uint64_t nanoseconds, std::uint64_t mix) {
  // For example, pid 42, 1000 ns and mix 7 give "42:1000:7".
  return std::to_string(pid) + ":" + std::to_string(nanoseconds) + ":" + std::to_string(mix);
}

std::string ClientIdFile::load_or_create() const {
  const std::string path = (data_dir / "client_id").string();
  if (auto text = read_id_file(path); text && text::is_valid_utf8(*text)) {
    const std::string_view id = text::trim(*text);
    if (!id.empty()) return std::string(id);
  }
  std::string id = new_client_id();
  // The file is written only once the folder exists; the chmod result is ignored, and the id is
  // returned whether or not it was stored.
  if (ensure_data_dir(data_dir) && fs.replace_file(path, id).ok())
    (void)::chmod(path.c_str(), 0600);
  return id;
}

}  // namespace harbix::telemetry
