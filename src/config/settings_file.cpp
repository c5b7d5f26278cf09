#include "config/settings_file.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data_dir.h"
#include "core/json/json.h"
#include "core/system_error.h"
#include "core/text.h"
#include "crypto/cipher.h"

namespace harbix::config {
namespace {

// Far above any real settings file (a few kilobytes, its hex doubling them): a larger one is no
// settings file of this program's, and is not read into memory.
constexpr std::uint64_t kMaxSettingsBytes = 4 << 20;

Result<std::string> read_whole_file(Fs& fs, const std::filesystem::path& path) {
  std::string content;
  if (Status read = fs.read_file(path.string(), content, kMaxSettingsBytes); !read)
    return std::move(read).take_error();
  return content;
}

// Replaces the whole file through a flushed temporary file renamed over it. The replacement keeps
// the old file's mode, so an older, laxer file is made private first. A symlink in its place is
// replaced by the file and its target left as it is: nothing outside the data folder changes.
Status replace_private(Fs& fs, const std::filesystem::path& path, std::string_view content) {
  (void)::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  return fs.replace_file(path.string(), content);
}

bool is_enciphered(std::string_view text) {
  return text.size() >= crypto::kCipherTag.size() &&
         text.substr(0, crypto::kCipherTag.size()) == crypto::kCipherTag;
}

crypto::Key machine_key(const crypto::IdentitySource& identity) {
  return crypto::derive_key(crypto::machine_fingerprint(identity));
}

// The record of a usable file, or nothing.
std::optional<AppConfig> read_record(const std::string& text,
                                     const crypto::IdentitySource& identity) {
  std::string plain_text;
  std::string_view json_text = text;
  if (is_enciphered(text)) {
    std::optional<std::string> plain = crypto::decrypt(text, machine_key(identity));
    if (!plain || !harbix::text::is_valid_utf8(*plain)) return std::nullopt;
    plain_text = std::move(*plain);
    json_text = plain_text;
  }
  Result<AppConfig> record = read_app_config_text(json_text);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

// A config.json that is a regular file and cannot be written fails the save as an in-place write
// would, though the rename itself would succeed; so does a folder in its place. Nothing else is
// opened (a link's target, or a device, may be something that an open acts on): the save sets
// it aside and puts the new file in its place.
Status check_writable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == ENOENT || errno == ELOOP) return {};
  return fail(last_system_error_text());
}

// Whether config.json is one of the user's own regular files of a settings file's size, whose
// content a backup may copy; anything else is moved aside whole, never read.
bool is_copyable(const std::filesystem::path& path) {
  int fd = -1;
  struct stat st {};
  if (open_data_file(path.string(), O_RDONLY, fd, &st) != 0) return false;
  ::close(fd);
  return static_cast<std::uint64_t>(st.st_size) <= kMaxSettingsBytes;
}

// "20261216T084000Z": the UTC time in a backup's name.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path data_dir, const crypto::IdentitySource& identity,
                             Fs& fs)
    : m_data_dir(std::move(data_dir)),
      m_path(m_data_dir / "config.json"),
      m_identity(identity),
      m_fs(fs) {}

Status SettingsStore::keep_backup() {
  // An earlier backup is never replaced: each start that found the file unusable may have
  // found a different one. The first is config.json.bak; later ones carry the UTC time, and a
  // number after it within the same second.
  const std::string stamp = utc_stamp(std::chrono::system_clock::now());
  const bool copy = is_copyable(m_path);
  for (int n = 0; n < 100; ++n) {
    std::string name = "config.json.bak";
    if (n > 0) name = "config.json." + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".bak";
    const std::string backup = (m_data_dir / name).string();
    // A link, a FIFO, another user's file or an oversized one keeps its kind and owner under the
    // backup's name: nothing is read through it.
    const Status kept = copy ? m_fs.copy_file(m_path.string(), backup)
                             : m_fs.rename_noreplace(m_path.string(), backup);
    if (kept) {
      // The copy has the old file's mode; a backup is as private as the file itself is now.
      if (copy) (void)::chmod(backup.c_str(), 0600);
      return {};
    }
    if (kept.code() == ENOENT) return {};  // gone since start-up: nothing to keep
    if (kept.code() != EEXIST) return kept;
  }
  return fail(system_error_text(EEXIST));
}

AppConfig SettingsStore::load() {
  m_backup_pending.store(false);
  Result<std::string> text = read_whole_file(m_fs, m_path);
  if (text.code() == ENOENT || text.code() == ENOTDIR) return AppConfig::default_config();
  std::optional<AppConfig> record;
  if (text && harbix::text::is_valid_utf8(*text)) record = read_record(*text, m_identity);
  if (!record) {
    m_backup_pending.store(true);
    return AppConfig::default_config();
  }
  if (!is_enciphered(*text)) {
    // Migration of a plain file: only when it has not been enciphered meanwhile.
    Result<std::string> again = read_whole_file(m_fs, m_path);
    if (!again || !is_enciphered(*again)) (void)save(*record);
  }
  return std::move(*record);
}

Status SettingsStore::save(const AppConfig& config) {
  if (Status made = ensure_data_dir(m_data_dir); !made) return made;
  if (Status writable = check_writable(m_path); !writable) return writable;

  const std::string text = crypto::encrypt(json::write_pretty(to_json(config)),
                                           machine_key(m_identity));

  if (m_backup_pending.load()) {
    if (Status kept = keep_backup(); !kept) return kept;
    m_backup_pending.store(false);
  }
  return replace_private(m_fs, m_path, text);
}

}  // namespace harbix::config
