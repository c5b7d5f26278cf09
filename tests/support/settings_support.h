// Shared pieces of the settings tests: a private data folder per test, a fixed machine identity
// and a record that differs from the default in every key.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_support.h"
#include "test_support.h"
#include "config/records.h"
#include "config/settings_file.h"
#include "core/fs.h"
#include "crypto/fingerprint.h"

namespace harbix::testing {

namespace fs = std::filesystem;

inline FakeIdentity this_machine() {
  FakeIdentity f;
  f.id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  f.list = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
  f.host = "desk";
  return f;
}

inline FakeIdentity other_machine() {
  FakeIdentity f = this_machine();
  f.list.push_back({0x02, 0x42, 0xAC, 0x11, 0x00, 0x02});  // one adapter more
  return f;
}

inline config::AppConfig sample_record() {
  using namespace config;
  AppConfig c = AppConfig::default_config();
  c.theme = "dark";
  c.opacity = 0.75f;
  c.auto_launch = false;
  c.zones[0].target_path = "/home/u/文档";
  c.zones.push_back(Zone{"zone-3", "图片 \"p\"", "/tmp/p", "red", "image", "skip", false,
                         ClassifyStrategy::date_month});
  c.notify_on_success = false;
  c.auto_update = false;
  c.watch_tasks.push_back(WatchTask{"task-1", "/home/u/Downloads", "/home/u/归档", true, true,
                                    ClassifyStrategy::category_only});
  c.transparent_mode = true;
  c.theme_id = "user-1700000000000";
  c.custom_themes.push_back(Theme{"user-1700000000000", "夜", false, "rgba(1,2,3,0.5)",
                                  "rgba(4,5,6,0.5)", "rgba(7,8,9,0.5)", "rgba(0,0,0,1)"});
  c.main_window_size = std::make_pair(960.0, 640.5);
  c.kivel_idle_opacity = 0.3f;
  c.telemetry_enabled = false;
  c.onboarding_completed = true;
  c.help_qq = "12345";
  c.help_email = "help@example.org";
  c.help_website = "https://example.org";
  return c;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { use_data_parent(m_root / "xdg"); }

 public:  // also used by the cases' setup functions
  // Points the data folder at `parent`/harbix.
  void use_data_parent(const fs::path& parent) { m_parent = parent; }
  fs::path data() const { return m_parent / "harbix"; }
  // The settings file of the data folder, as a start-up under `identity` makes it.
  config::SettingsStore store(const crypto::IdentitySource& identity) const {
    return config::SettingsStore(data(), identity, real_fs());
  }
  // What a new start on this machine reads.
  config::AppConfig stored() const { return store(crypto::system_identity()).load(); }
  fs::path config_file() const { return data() / "config.json"; }
  fs::path backup_file() const { return data() / "config.json.bak"; }
  // Makes every save fail: the data folder's path is a regular file.
  void break_data_folder() { write_file(data(), "not a folder"); }

  TempDir m_tmp;
  fs::path m_root{m_tmp.path()};
  fs::path m_parent;
};

}  // namespace harbix::testing
