// The settings file: config.json in the data folder, the pretty JSON of AppConfig enciphered
// under the machine's key. Reading never fails (every fault gives the default record); writing
// reports the system's error text.
#pragma once

#include <atomic>
#include <filesystem>

#include "config/records.h"
#include "core/fs.h"
#include "core/result.h"
#include "crypto/fingerprint.h"

namespace harbix::config {

// The settings file of one data folder, keyed by one machine identity. Made once at start-up;
// load and save may run on any thread (saves under the settings lock).
class SettingsStore {
 public:
  // Nothing is created until the first save.
  SettingsStore(std::filesystem::path data_dir, const crypto::IdentitySource& identity, Fs& fs);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  const std::filesystem::path& path() const { return m_path; }  // data_dir / "config.json"

  // The record of config.json, or AppConfig::default_config() when there is no file or it
  // cannot be read, deciphered or parsed (that file is then left as it is, and the first save
  // keeps a copy of it beside it, never over an earlier copy). Only a regular file of the user's
  // own of at most 4 MiB is read: anything else (a link, a FIFO, another user's file) counts as
  // unreadable, and the first save moves it aside whole instead of copying it. A plain-JSON file
  // that parses is rewritten enciphered at once; that save's failure is ignored. Runs at
  // start-up, before the settings lock exists.
  AppConfig load();

  // Writes `config` enciphered to config.json, creating the data folder (0700) when missing.
  // The new content replaces the old in one rename (file mode 0600), so a failed save leaves
  // the old file whole. Callers hold the settings lock. The error is the system's text.
  Status save(const AppConfig& config);

 private:
  Status keep_backup();

  std::filesystem::path m_data_dir;
  std::filesystem::path m_path;
  const crypto::IdentitySource& m_identity;
  Fs& m_fs;
  // Set by load when config.json exists but gave the default record: the next save copies it
  // to config.json.bak (or, when that exists, to config.json.<UTC time>.bak) before replacing
  // it, so a changed machine identity or a damaged file does not lose the user's settings for
  // good. The atomic covers load's own migration save.
  std::atomic<bool> m_backup_pending{false};
};

}  // namespace harbix::config
