// The home and data folders as the environment and the password database give them, and the
// data folder's check at start, on real folders (another user's made with chown, as root).
#include "core/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix {
namespace {

namespace fs = std::filesystem;
using Kind = DataDirCheck::Kind;

// The uid and gid given to folders made as another user's. It differs from the user running the
// test, root included.
constexpr uid_t kStranger = 65534;

// Sets the named variables for the test's length (nothing: unset), then puts them back.
class Environment {
 public:
  // Saves each variable's current value, with nothing meaning unset, before setting it. The
  // destructor restores them all, so each case leaves the process environment as it found it.
  explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : m_saved) set(name, value);
  }
  // nullopt unsets the variable rather than setting it to an empty string; the cases treat the two
  // differently.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// The effective user's home from the password database, which the code under test falls back to.
// It aborts if there is no entry, since no expected value could be formed.
fs::path password_home() {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw) std::abort();
  return pw->pw_dir;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// HOME counts only when it is absolute: unset, empty, relative or "." all fall back to the
// password home. XDG_DATA_HOME counts only when absolute, else the base is <home>/.local/share.
// The data folder is always <base>/harbix.
TEST(DataDir, HomeAndDataFolderNeverRelative) {
  const fs::path pw = password_home();
  const struct {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data;
    fs::path expected_home;
    fs::path expected_data;
  } cases[] = {
      {"/h", std::nullopt, "/h", "/h/.local/share/harbix"},
      {"/h", "/x", "/h", "/x/harbix"},
      {"/h", "relative/data", "/h", "/h/.local/share/harbix"},
      {"/h", "", "/h", "/h/.local/share/harbix"},
      {std::nullopt, std::nullopt, pw, pw / ".local/share/harbix"},
      {"", std::nullopt, pw, pw / ".local/share/harbix"},
      {"relative/home", std::nullopt, pw, pw / ".local/share/harbix"},
      {".", "/x", pw, "/x/harbix"},
  };
  for (const auto& c : cases) {
    Environment env({{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg_data}});
    const std::string what = c.home.value_or("(unset)") + ", " + c.xdg_data.value_or("(unset)");
    EXPECT_EQ(home_dir(), c.expected_home) << what;
    EXPECT_EQ(data_dir(), c.expected_data) << what;
  }
}

// settle_home_environment replaces a non-absolute HOME with the password home and unsets any
// listed XDG variable that is relative. Absolute values stay as they were, and unset ones stay
// unset.
TEST(DataDir, SettledEnvironmentNamesOnlyAbsoluteFolders) {
  const fs::path pw = password_home();
  const std::map<std::string, std::optional<std::string>> loose = {
      {"HOME", "relative/home"},          {"XDG_DATA_HOME", "data"},
      {"XDG_CONFIG_HOME", "/abs/config"}, {"XDG_CACHE_HOME", "./cache"},
      {"XDG_STATE_HOME", std::nullopt},   {"XDG_RUNTIME_DIR", "run"},
  };
  {
    Environment env(loose);
    settle_home_environment();
    EXPECT_EQ(Environment::get("HOME"), pw.string());
    EXPECT_EQ(Environment::get("XDG_DATA_HOME"), std::nullopt);
    EXPECT_EQ(Environment::get("XDG_CONFIG_HOME"), "/abs/config");
    EXPECT_EQ(Environment::get("XDG_CACHE_HOME"), std::nullopt);
    EXPECT_EQ(Environment::get("XDG_STATE_HOME"), std::nullopt);
    EXPECT_EQ(Environment::get("XDG_RUNTIME_DIR"), std::nullopt);
  }
  {
    Environment env({{"HOME", std::nullopt}});
    settle_home_environment();
    EXPECT_EQ(Environment::get("HOME"), pw.string());
  }
  {
    Environment env({{"HOME", "/some/home"}, {"XDG_DATA_HOME", "/some/data"}});
    settle_home_environment();
    EXPECT_EQ(Environment::get("HOME"), "/some/home");
    EXPECT_EQ(Environment::get("XDG_DATA_HOME"), "/some/data");
  }
}

// Shows the classification. A missing folder is created as 0700 and ready. A user's folder without
// group or other write, such as 0755, stays as it is. One with such write access is set to 0700
// and reported tightened with its old mode. Another user's folder is foreign, and its mode is left
// alone. A file in the way, or a path through a file, is unusable.
TEST(DataDir, StartChecksTheFolderBeforeAnythingIsRead) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;  // the data folder's place, its parent exists
    Kind kind;
    mode_t mode_after;    // 0: not looked at
    mode_t old_mode = 0;  // tightened: what it had
    bool needs_root = false;
  } cases[] = {
      {"missing", [](const fs::path&) {}, Kind::ready, 0700},
      {"the user's, private",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0700);
       },
       Kind::ready, 0700},
      {"the user's, readable by others",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0755);
       },
       Kind::ready, 0755},
      {"the user's, open to all",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0777);
       },
       Kind::tightened, 0700, 0777},
      {"the user's, writable by its group",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0770);
       },
       Kind::tightened, 0700, 0770},
      {"a link to a loose folder of the user's",
       [](const fs::path& d) {
         // The link is followed: its target's mode is tightened, and mode_of reads it through the
         // link with stat.
         fs::create_directory(d.string() + "-real");
         ::chmod((d.string() + "-real").c_str(), 0777);
         fs::create_directory_symlink(d.string() + "-real", d);
       },
       Kind::tightened, 0700, 0777},
      {"another user's, private",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0700);
         ASSERT_EQ(::chown(d.c_str(), kStranger, kStranger), 0);
       },
       Kind::foreign, 0700, 0, true},
      {"another user's, open to all",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0777);
         ASSERT_EQ(::chown(d.c_str(), kStranger, kStranger), 0);
       },
       Kind::foreign, 0777, 0, true},
      {"a file", [](const fs::path& d) { testing::write_file(d, "not a folder"); }, Kind::unusable,
       0},
      {"below a file",
       [](const fs::path& d) { testing::write_file(d.parent_path() / "file", "x"); },
       Kind::unusable, 0},
  };
  for (const auto& c : cases) {
    // Cases that need chown to another user can run only as root.
    if (c.needs_root && !root) continue;
    testing::TempDir tmp;
    fs::path dir = tmp.path() / "data" / "harbix";
    fs::create_directories(dir.parent_path());
    c.make(dir);
    // make wrote a regular file beside the data folder's place, and the checked path now runs
    // through that file.
    if (std::string(c.name) == "below a file") dir = tmp.path() / "data" / "file" / "harbix";
    const DataDirCheck check = secure_data_dir(dir);
    EXPECT_EQ(check.kind, c.kind) << c.name << ": " << check.error;
    // A zero mode_after marks the unusable cases, where no folder exists whose mode could be
    // checked.
    if (c.mode_after != 0) {
      EXPECT_EQ(mode_of(dir), c.mode_after) << c.name;
    }
    switch (c.kind) {
      case Kind::tightened: EXPECT_EQ(check.old_mode, c.old_mode) << c.name; break;
      case Kind::foreign: EXPECT_EQ(check.owner, kStranger) << c.name; break;
      case Kind::unusable:
        // An unusable result must carry the system's error text, marked by " (os error ".
        EXPECT_NE(check.error.find(" (os error "), std::string::npos) << c.name;
        break;
      case Kind::ready: break;
    }
  }
}

}  // namespace
}  // namespace harbix
