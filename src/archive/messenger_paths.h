// Detection of the folders in which WeChat and QQ keep the files a user receives, offered as
// watch tasks. Only reads the file system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace harbix::archive {

struct MessengerPath {
  std::string app;      // "wechat" or "qq"
  std::string label;    // "微信 · {account}" or "QQ · {account}"
  std::string account;  // the account folder's name
  std::string path;     // the account's receive folder
  bool exists = false;  // whether `path` is a folder (through links)

  // Keys in field order: app, label, account, path, exists.
  json::Value to_json() const;
  friend bool operator==(const MessengerPath&, const MessengerPath&) = default;
};

// The home folder (core/data_dir.h: $HOME when absolute, else the password database's entry).
std::optional<std::string> profile_folder();

// The sub-folders of `folder` (through links), newest last-write time first; equal times end up
// in the reverse of the listing order. Entries whose metadata cannot be read are left out.
std::vector<std::string> list_account_folders(const std::string& folder);

// Every account of "Documents/WeChat Files" (receive folder "FileStorage/File"), then of
// "Documents/Tencent Files" ("FileRecv"), under the home folder `home` (the program reads it once
// at start with profile_folder(); nothing: none found). Never fails.
std::vector<MessengerPath> detect_messenger_paths(const std::optional<std::string>& home);

}  // namespace harbix::archive
