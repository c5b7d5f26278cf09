// The settings file: config.json in the data folder, the pretty JSON of AppConfig enciphered
// under the machine's key. Reading never fails (every fault gives the default record); writing
// reports the system's error text.
#pragma once

#include <filesystem>

#include "config/records.h"
#include "core/result.h"
#include "crypto/fingerprint.h"

namespace harbix::config {

// data_dir() / "config.json"; nothing is created.
std::filesystem::path config_path();

// The record of config.json, or AppConfig::default_config() when there is no file or it cannot
// be read, deciphered or parsed (that file is then left as it is, and the first save keeps a
// copy of it as config.json.bak). A plain-JSON file that parses is rewritten enciphered at once;
// that save's failure is ignored. Runs at start-up, before the settings lock exists.
AppConfig load_config();
AppConfig load_config(const crypto::IdentitySource& identity);

// Writes `config` enciphered to config.json, creating the data folder (0700) when missing. The
// new content replaces the old in one rename (file mode 0600), so a failed save leaves the old
// file whole. Callers hold the settings lock. The error is the system's text.
Status save_config(const AppConfig& config);
Status save_config(const AppConfig& config, const crypto::IdentitySource& identity);

}  // namespace harbix::config
