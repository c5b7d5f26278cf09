/*
 * Finds the receive folders of two messenger apps under a home folder and describes each as a
 * MessengerPath record that can be written as JSON. detect_messenger_paths joins each messenger's
 * data root to the home folder and lists its account folders, newest first, through
 * list_account_folders. It drops names that are hidden, listed as non-account folders or not
 * UTF-8, then records each account's receive folder and whether it exists. The JSON schema below
 * serves to_json only.
 */
#include "archive/messenger_paths.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/classify.h"
#include "archive/texts.h"
#include "core/data_dir.h"
#include "core/json/record.h"
#include "core/text.h"

// The record's table; it is only written.
namespace harbix::json {

template <>
struct RecordSchema<archive::MessengerPath> {
  static const Schema<archive::MessengerPath>& get() {
    using archive::MessengerPath;
    // All five fields are required, so a written record always carries every one of them.
    static const Field<MessengerPath> fields[] = {
        field<&MessengerPath::app>("app", kRequired),
        field<&MessengerPath::label>("label", kRequired),
        field<&MessengerPath::account>("account", kRequired),
        field<&MessengerPath::path>("path", kRequired),
        field<&MessengerPath::exists>("exists", kRequired),
    };
    static const Schema<MessengerPath> schema{"MessengerPath", fields,
                                              [] { return MessengerPath{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::archive {
namespace {

struct Messenger {
  std::string_view data_root;
  std::string_view receive_folder;
  std::string_view app;
  std::string_view label;
};

// Each entry holds the data root relative to the home folder, the receive folder relative to an
// account folder, the app id and the label that prefixes the account name.
constexpr std::array<Messenger, 2> kMessengers{{
    {"Documents/WeChat Files", "FileStorage/File", "wechat", texts::kWechatLabel},
    {"Documents/Tencent Files", "FileRecv", "qq", texts::kQqLabel},
}};

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names inside a data root that are hidden (leading dot) or are known folders that hold no
// account.
bool skipped_account(std::string_view name) {
  return name.front() == '.' || name == "WeChat Backup" || name == "all_users" || name == "Applet";
}

}  // namespace

json::Value MessengerPath::to_json() const { return json::write_value(*this); }

std::optional<std::string> profile_folder() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return home->string();
}

std::vector<std::string> list_account_folders(const std::string& folder) {
  struct Found {
    std::string path;
    timespec time;  // one stat gives both the kind and the time, so every kept folder has one
  };
  std::vector<Found> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join_path(folder, name);
    struct stat st {};
    // stat follows links, so a link to a folder counts as an account folder; entries that vanish
    // or are not folders are passed over.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    found.push_back({std::move(path), st.st_mtim});
  }
  ::closedir(dir);
  const auto earlier = [](const Found& a, const Found& b) {
    if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec < b.time.tv_sec;
    return a.time.tv_nsec < b.time.tv_nsec;
  };
  // Sorted oldest first, then read backwards below, so the newest comes first: times 5, 9, 7 give
  // the order 9, 7, 5.
  std::stable_sort(found.begin(), found.end(), earlier);
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto it = found.rbegin(); it != found.rend(); ++it) paths.push_back(std::move(it->path));
  return paths;
}

std::vector<MessengerPath> detect_messenger_paths(const std::optional<std::string>& home) {
  std::vector<MessengerPath> out;
  const auto& profile = home;
  if (!profile) return out;
  for (const Messenger& m : kMessengers) {
    const std::string root = join_path(*profile, m.data_root);
    if (!is_folder(root)) continue;
    for (const std::string& account_path : list_account_folders(root)) {
      const auto name = last_component(account_path);
      if (!name || !text::is_valid_utf8(*name) || skipped_account(*name)) continue;
      const std::string receive = join_path(account_path, m.receive_folder);
      MessengerPath p;
      p.app = m.app;
      // The label is the messenger's label followed directly by the account name, with nothing
      // between them.
      p.label = std::string(m.label) + std::string(*name);
      p.account = *name;
      // Only the account name was checked for UTF-8; the home or data-root part of the path may
      // not be, hence the lossy reading.
      p.path = text::to_utf8_lossy(receive);
      p.exists = is_folder(receive);
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace harbix::archive
