#include "config/settings_file.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data_dir.h"
#include "core/fs.h"
#include "core/json/json.h"
#include "core/system_error.h"
#include "core/text.h"
#include "crypto/cipher.h"

namespace harbix::config {
namespace {

// Set by load_config when config.json exists but gave the default record: the next save copies
// it to config.json.bak before replacing it, so a changed machine identity or a damaged file
// does not lose the user's settings for good. Saves run under the settings lock; the atomic
// covers load_config's own migration save.
std::atomic<bool> g_backup_pending{false};

std::filesystem::path backup_path() { return data_dir() / "config.json.bak"; }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string content;
  if (const int e = real_fs().read_file(path.string(), content)) return fail(system_error_text(e));
  return content;
}

// Replaces the whole file through a flushed temporary file renamed over it. The replacement keeps
// the old file's mode, so an older, laxer file is made private first.
Status replace_private(const std::filesystem::path& path, std::string_view content) {
  ::chmod(path.c_str(), 0600);
  if (const int e = real_fs().replace_file(path.string(), content)) return fail(system_error_text(e));
  return {};
}

bool is_enciphered(std::string_view text) {
  return text.size() >= crypto::kCipherTag.size() &&
         text.substr(0, crypto::kCipherTag.size()) == crypto::kCipherTag;
}

crypto::Key machine_key(const crypto::IdentitySource& identity) {
  return crypto::derive_key(crypto::machine_fingerprint(identity));
}

// The record of a usable file, or nothing.
std::optional<AppConfig> read_record(const std::string& text, const crypto::IdentitySource& identity) {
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

// A config.json that exists and cannot be written fails the save as an in-place write would,
// though the rename itself would succeed. O_NONBLOCK: a FIFO in its place must not hang us.
Status check_writable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == ENOENT) return {};
  return fail(last_system_error_text());
}

Status keep_backup(const std::filesystem::path& path) {
  std::string old;
  if (const int e = real_fs().read_file(path.string(), old)) {
    if (e == ENOENT) return {};  // gone since start-up: nothing to keep
    return fail(system_error_text(e));
  }
  return replace_private(backup_path(), old);
}

}  // namespace

std::filesystem::path config_path() { return data_dir() / "config.json"; }

AppConfig load_config() { return load_config(crypto::system_identity()); }

AppConfig load_config(const crypto::IdentitySource& identity) {
  g_backup_pending.store(false);
  const std::filesystem::path path = config_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) g_backup_pending.store(true);
    return AppConfig::default_config();
  }
  Result<std::string> text = read_whole_file(path);
  std::optional<AppConfig> record;
  if (text && harbix::text::is_valid_utf8(*text)) record = read_record(*text, identity);
  if (!record) {
    g_backup_pending.store(true);
    return AppConfig::default_config();
  }
  if (!is_enciphered(*text)) {
    // Migration of a plain file: only when it has not been enciphered meanwhile.
    Result<std::string> again = read_whole_file(path);
    if (!again || !is_enciphered(*again)) (void)save_config(*record, identity);
  }
  return std::move(*record);
}

Status save_config(const AppConfig& config) { return save_config(config, crypto::system_identity()); }

Status save_config(const AppConfig& config, const crypto::IdentitySource& identity) {
  const std::filesystem::path path = config_path();
  if (Status made = ensure_data_dir(); !made) return made;
  if (Status writable = check_writable(path); !writable) return writable;

  const std::string text = crypto::encrypt(json::write_pretty(to_json(config)), machine_key(identity));

  if (g_backup_pending.load()) {
    if (Status kept = keep_backup(path); !kept) return kept;
    g_backup_pending.store(false);
  }
  return replace_private(path, text);
}

}  // namespace harbix::config
