// The home folder, the data folder, and what a start makes sure of before it reads anything
// there.
//
// The home folder is $HOME when that is an absolute path, else the user's entry in the password
// database (when that is absolute); a relative path is never used. The data folder is
// $XDG_DATA_HOME/harbix when that variable holds an absolute path, else
// <home>/.local/share/harbix. It holds config.json, archive.log.jsonl (with
// archive.log.jsonl.lock), client_id, and the running program's instance.lock and instance.sock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace harbix {

// Read from the environment (and the password database) on every call.
std::optional<std::filesystem::path> home_dir();
// Nothing when neither XDG_DATA_HOME nor the home folder gives an absolute path.
std::optional<std::filesystem::path> data_dir();

// Leaves the environment naming only absolute folders, for this process, the libraries that
// read it and the processes it starts: HOME becomes home_dir() (it is removed when there is
// none), and XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR
// are removed where they hold a relative path (which counts as unset). Call first in main(),
// before any thread starts: setenv is not safe beside another thread's getenv.
void settle_home_environment();

// Creates the data folder `dir` (mode 0700) with its missing parents; the error is the system's
// text.
Status ensure_data_dir(const std::filesystem::path& dir);

// The data folder as a start finds it, after ensure_data_dir.
struct DataDirCheck {
  enum class Kind {
    ready,      // a folder of the user's that nobody else may write into
    tightened,  // it was the user's but group or others could write into it: it is 0700 now
    foreign,    // it belongs to another user
    unusable,   // it is no folder, or cannot be made, checked or made private
  };
  Kind kind = Kind::unusable;
  mode_t old_mode = 0;  // tightened: the permission bits it had
  uid_t owner = 0;      // foreign: its owner
  std::string error;    // unusable: the system's text
};
// Makes the data folder when it is missing and checks it before anything is read from it.
DataDirCheck secure_data_dir(const std::filesystem::path& dir);

}  // namespace harbix
