/*
 * Tests a settings store that keeps one record in config.json inside a data folder. Loading yields
 * the stored record, or the defaults for any content it cannot use, and leaves that content where
 * it is. Plain JSON that reads is rewritten enciphered under the machine's key. The first save
 * keeps an unusable file as a backup, and saving leaves no stray files. Each case switches to its
 * own data parent through the fixture's use_data_parent, so no folder or backup state carries over
 * between cases; config_file(), backup_file() and data() then name paths under that parent.
 */
#include "config/settings_file.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <set>

#include <sys/stat.h>

#include "core/json/json.h"
#include "core/system_error.h"
#include "crypto/cipher.h"
#include "settings_support.h"

namespace harbix::testing {
namespace {

using config::AppConfig;

// Derives the key that this identity's files decipher with, as the enciphered start case below
// shows, so the test can make and open store files itself.
crypto::Key key_of(const crypto::IdentitySource& identity) {
  return crypto::derive_key(crypto::machine_fingerprint(identity));
}

// The pretty text of a record is also what an enciphered settings file deciphers to.
std::string pretty(const AppConfig& c) { return json::write_pretty(config::to_json(c)); }

// The sample as plain JSON with a key no field names.
std::string plain_with_unknown_key() {
  // Inserts the unknown key as the third member, between known keys, so the reader must skip it in
  // mid-object and not only at either end.
  json::Value v = config::to_json(sample_record());
  auto& members = v.as_object();
  members.insert(members.begin() + 2,
                 json::Member{"legacy_switch", json::Value::boolean(true), {}});
  return json::write_pretty(v);
}

// Lists everything in the folder except the settings file and the first backup. After a save the
// list must be empty, so a leftover temporary file from a write shows up here.
std::vector<fs::path> temporary_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "config.json" && name != "config.json.bak") out.push_back(e.path());
  }
  return out;
}

// What loading leaves in config.json: Untouched means the same bytes, Enciphered means the text
// was rewritten in enciphered form.
enum class After { Untouched, Enciphered };

// One starting state: the bytes in config.json before the first load, and what loading and the two
// saves must then show.
struct StartCase {
  const char* what;
  std::optional<std::string> bytes;  // nothing: no data folder at all
  bool reads_sample;                 // else the default record
  After after;
  bool backup;  // kept as config.json.bak at the first save
};

std::vector<StartCase> start_cases() {
  const FakeIdentity here = this_machine();
  const std::string sample_pretty = pretty(sample_record());
  const std::string good = crypto::encrypt(sample_pretty, key_of(here));
  // The tag is taken to be the last 32 characters of the enciphered text, and tag_at is where it
  // begins.
  const size_t tag_at = good.size() - 32;
  AppConfig no_theme_record = sample_record();
  json::Value no_theme = config::to_json(no_theme_record);
  // "theme" is the first key written, so erasing begin() yields valid JSON that the reader must
  // refuse.
  no_theme.as_object().erase(no_theme.as_object().begin());  // "theme" is required
  const std::string compact = json::write_compact(config::to_json(sample_record()));
  std::string not_utf8 = compact;
  // A 0xFF byte inside the sample's "dark" value makes the bytes invalid UTF-8 while the JSON
  // punctuation stays intact.
  not_utf8.replace(not_utf8.find("dark"), 4, "d\xffrk");

  // Plain JSON loads despite an unknown key or trailing whitespace, and it is then rewritten
  // enciphered. A byte-order mark, trailing text, a second value, a missing key, bad UTF-8, short
  // or empty input, and any damaged, truncated or foreign-keyed ciphertext all give defaults and
  // are kept as the backup. Hex of either case deciphers. Each flip_digit offset falls inside the
  // part the case name gives.
  return {
      {"no data folder", std::nullopt, false, After::Untouched, false},
      {"plain JSON with an unknown key", plain_with_unknown_key(), true, After::Enciphered, false},
      {"plain JSON followed by blanks", compact + " \t\r\n", true, After::Enciphered, false},
      {"plain JSON with a byte-order mark", "\xEF\xBB\xBF" + compact, false, After::Untouched,
       true},
      {"plain JSON followed by text", compact + "\nx", false, After::Untouched, true},
      {"plain JSON followed by a second object", compact + "{}", false, After::Untouched, true},
      {"plain JSON lacking a required key", json::write_pretty(no_theme), false, After::Untouched,
       true},
      {"plain text not UTF-8", not_utf8, false, After::Untouched, true},
      {"shorter than four bytes", "HX1", false, After::Untouched, true},
      {"empty file", "", false, After::Untouched, true},
      {"enciphered", good, true, After::Untouched, false},
      {"enciphered in upper-case hex", upper_hex(good), true, After::Untouched, false},
      {"digit flipped in the nonce", flip_digit(good, 5), false, After::Untouched, true},
      {"digit flipped in the ciphertext", flip_digit(good, 4 + 24 + 9), false, After::Untouched,
       true},
      {"digit flipped in the tag", flip_digit(good, tag_at + 3), false, After::Untouched, true},
      {"truncated", good.substr(0, good.size() - 40), false, After::Untouched, true},
      {"odd length", good.substr(0, good.size() - 1), false, After::Untouched, true},
      {"made on another machine", crypto::encrypt(sample_pretty, key_of(other_machine())), false,
       After::Untouched, true},
      {"deciphers to bytes that are not UTF-8",
       crypto::encrypt("{\"theme\":\"\xff\"}", key_of(here)), false, After::Untouched, true},
  };
}

using SettingsFile = DataFolderTest;

// Each case gets a folder named by a counter, so backups and files never leak into the next case.
TEST_F(SettingsFile, StartStates) {
  const FakeIdentity here = this_machine();
  int n = 0;
  for (const StartCase& c : start_cases()) {
    SCOPED_TRACE(c.what);
    use_data_parent(m_root / std::to_string(n++));
    if (c.bytes) write_file(config_file(), *c.bytes);

    config::SettingsStore settings = store(here);
    const AppConfig loaded = settings.load();
    EXPECT_EQ(loaded, c.reads_sample ? sample_record() : AppConfig::default_config());
    if (!c.bytes) {
      EXPECT_FALSE(fs::exists(data())) << "loading must not create the data folder";
    } else if (c.after == After::Untouched) {
      EXPECT_EQ(read_file(config_file()), *c.bytes);
    } else {
      const std::string text = read_file(config_file());
      // rfind with position 0 tests only for the "HX1:" prefix at the very start.
      EXPECT_EQ(text.rfind("HX1:", 0), 0u);
      EXPECT_EQ(crypto::decrypt(text, key_of(here)), pretty(sample_record()));
    }

    // A changed theme makes the saved record differ from both the default and the sample, so the
    // reload check can tell them apart.
    AppConfig changed = loaded;
    changed.theme = "first save";
    ASSERT_TRUE(settings.save(changed).ok());
    // Only the cases whose bytes were unusable get a backup. A missing file, readable plain JSON
    // and readable ciphertext get none.
    EXPECT_EQ(fs::exists(backup_file()), c.backup);
    if (c.backup) {
      EXPECT_EQ(read_file(backup_file()), *c.bytes);
    }

    changed.theme = "second save";
    ASSERT_TRUE(settings.save(changed).ok());
    if (c.backup) {
      EXPECT_EQ(read_file(backup_file()), *c.bytes) << "the backup is made once";
    }
    // A fresh store rereads the file, so the check does not rest on anything the first store keeps
    // in memory.
    EXPECT_EQ(store(here).load(), changed);
    EXPECT_TRUE(temporary_files(data()).empty());
  }
}

// Two saves of one record give different file bytes yet decipher to the same text, so each save
// enciphers anew. The 07777 mask checks the special bits as well as the read, write and execute
// bits.
TEST_F(SettingsFile, SavedFileIsPrivateAndFreshlyEnciphered) {
  const FakeIdentity here = this_machine();
  config::SettingsStore settings = store(here);
  ASSERT_TRUE(settings.save(sample_record()).ok());
  const std::string first = read_file(config_file());
  ASSERT_TRUE(settings.save(sample_record()).ok());
  const std::string second = read_file(config_file());
  EXPECT_NE(first, second);
  EXPECT_EQ(crypto::decrypt(first, key_of(here)), crypto::decrypt(second, key_of(here)));
  EXPECT_EQ(store(here).load(), sample_record());

  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(temporary_files(data()).empty());
}

// Uses the real system identity instead of a fake one; stored() reads back what was written there.
TEST_F(SettingsFile, ThisMachineReadsWhatItWrote) {
  ASSERT_TRUE(store(crypto::system_identity()).save(sample_record()).ok());
  EXPECT_EQ(stored(), sample_record());
}

// Each data folder keeps its own backup state: another store loading or saving meanwhile
// neither takes nor cancels the backup of an unusable file.
TEST_F(SettingsFile, BackupStateBelongsToItsStore) {
  const FakeIdentity here = this_machine();
  // This store finds an unusable file, so its first save is due to keep a backup.
  use_data_parent(m_root / "damaged");
  write_file(config_file(), "damaged");
  config::SettingsStore damaged = store(here);
  EXPECT_EQ(damaged.load(), AppConfig::default_config());

  // use_data_parent also moves backup_file() and config_file(), so each check below looks at the
  // folder chosen just before it.
  use_data_parent(m_root / "clean");
  config::SettingsStore clean = store(here);
  EXPECT_EQ(clean.load(), AppConfig::default_config());
  ASSERT_TRUE(clean.save(sample_record()).ok());
  EXPECT_FALSE(fs::exists(backup_file()));

  use_data_parent(m_root / "damaged");
  ASSERT_TRUE(damaged.save(sample_record()).ok());
  EXPECT_EQ(read_file(backup_file()), "damaged");
}

// Starts in a row that each find another unusable file: every one of them is kept, none over
// another; the later copies carry the UTC time of their save.
TEST_F(SettingsFile, EarlierBackupsAreNeverReplaced) {
  // Formats a time as a fixed-width UTC stamp, year first. Such stamps sort as text in time order,
  // so the string comparisons against first and last bound each backup's stamp.
  const auto utc = [](std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(text);
  };
  const FakeIdentity here = this_machine();
  const std::string first = utc(std::chrono::system_clock::now());
  // Each pass puts a new unusable file over the one just saved and loads it with a fresh store. Of
  // the pass's two saves, only the first may add a backup.
  for (const char* bytes : {"damaged once", "damaged twice", "damaged thrice"}) {
    write_file(config_file(), bytes);
    config::SettingsStore settings = store(here);
    EXPECT_EQ(settings.load(), AppConfig::default_config());
    ASSERT_TRUE(settings.save(sample_record()).ok());
    AppConfig changed = sample_record();
    changed.theme = "saved again";
    ASSERT_TRUE(settings.save(changed).ok());
  }
  const std::string last = utc(std::chrono::system_clock::now());

  std::map<std::string, std::string> backups;
  for (const auto& e : fs::directory_iterator(data())) {
    const std::string name = e.path().filename().string();
    if (name == "config.json") continue;
    backups[name] = read_file(e.path());
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  // Three files: the first backup keeps the plain name, and the two later ones carry stamped
  // names.
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups["config.json.bak"], "damaged once");
  std::multiset<std::string> later;
  // The optional "-N" suffix covers backups stamped in the same second, so they get separate names
  // instead of replacing one another.
  const std::regex form(R"(config\.json\.(\d{8}T\d{6}Z)(-\d+)?\.bak)");
  for (const auto& [name, content] : backups) {
    if (name == "config.json.bak") continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, form)) << name;
    EXPECT_GE(m[1].str(), first) << name;
    EXPECT_LE(m[1].str(), last) << name;
    later.insert(content);
  }
  // A multiset compares the contents without relying on name order, since two stamps within the
  // same second give no reliable order.
  EXPECT_EQ(later, (std::multiset<std::string>{"damaged twice", "damaged thrice"}));
}

// What stands in config.json's place when it is no regular file of the user's, or one far too
// large: nothing is read through it (a link to /dev/zero would never end), loading gives the
// defaults and leaves it as it is, and the first save moves it aside whole (a link stays a link
// to the same target, another user's file stays theirs) and puts a private file of the data
// folder in its place. A link's target keeps its content and mode.
TEST_F(SettingsFile, FileOfNoReadableKindIsNotReadAndIsMovedAside) {
  const FakeIdentity here = this_machine();
  const std::string good = crypto::encrypt(pretty(sample_record()), key_of(here));
  // Only root can hand a file to another user with chown, so that case is skipped otherwise.
  const bool root = ::geteuid() == 0;
  enum class Kind { link, fifo, others, oversized };
  const struct {
    const char* what;
    Kind kind;
    std::optional<std::string> target;  // of a link; nothing: a dangling link
    bool needs_root = false;
  } cases[] = {
      {"link to a usable file", Kind::link, good},
      {"link to a damaged file", Kind::link, std::string("damaged")},
      {"dangling link", Kind::link, std::nullopt},
      {"link to /dev/zero", Kind::link, std::string("/dev/zero")},
      {"a FIFO", Kind::fifo, std::nullopt},
      {"another user's usable file", Kind::others, std::nullopt, true},
      {"a usable record padded past 4 MiB", Kind::oversized, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    use_data_parent(m_root / std::to_string(n++));
    // A file outside the data folder that a link can point at. After the save it must keep its
    // content and its 0644 mode.
    const fs::path outside = m_parent / "elsewhere" / "harbix.json";
    fs::create_directories(data());
    fs::create_directories(outside.parent_path());
    const bool to_device = c.target && *c.target == "/dev/zero";
    switch (c.kind) {
      case Kind::link:
        if (c.target && !to_device) {
          write_file(outside, *c.target);
          ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
        }
        // config.json is the link itself. With no target written, the link dangles.
        fs::create_symlink(to_device ? fs::path("/dev/zero") : outside, config_file());
        break;
      case Kind::fifo: ASSERT_EQ(::mkfifo(config_file().c_str(), 0600), 0); break;
      case Kind::others:
        write_file(config_file(), good);
        // Gives the file to a different uid and gid. Its content would otherwise decipher fine.
        ASSERT_EQ(::chown(config_file().c_str(), 65534, 65534), 0);
        break;
      case Kind::oversized:
        // Trailing blanks alone are accepted in plain JSON, as the start cases show, so only the
        // size of over 4 MiB (4 << 20 spaces) makes this one unreadable.
        write_file(config_file(), plain_with_unknown_key() + std::string(4 << 20, ' '));
        break;
    }
    struct stat before {};
    // lstat records the entry itself rather than a link's target, so inode and mode can later be
    // compared with the moved-aside entry.
    ASSERT_EQ(::lstat(config_file().c_str(), &before), 0);

    config::SettingsStore settings = store(here);
    EXPECT_EQ(settings.load(), AppConfig::default_config());
    struct stat after_load {};
    ASSERT_EQ(::lstat(config_file().c_str(), &after_load), 0);
    // The same inode and size show that loading neither replaced nor wrote the entry.
    EXPECT_EQ(after_load.st_ino, before.st_ino) << "loading leaves it where it is";
    EXPECT_EQ(after_load.st_size, before.st_size);

    AppConfig changed = sample_record();
    changed.theme = "saved";
    ASSERT_TRUE(settings.save(changed).ok());
    // symlink_status does not follow links, so a link left at config.json would fail this check.
    EXPECT_EQ(fs::symlink_status(config_file()).type(), fs::file_type::regular);
    struct stat st {};
    ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(store(here).load(), changed);

    struct stat aside {};
    ASSERT_EQ(::lstat(backup_file().c_str(), &aside), 0) << "moved aside whole";
    // The backup's inode, mode and owner equal the original's, so the entry was renamed rather
    // than copied.
    EXPECT_EQ(aside.st_ino, before.st_ino);
    EXPECT_EQ(aside.st_mode, before.st_mode);
    EXPECT_EQ(aside.st_uid, before.st_uid);
    if (c.kind == Kind::link) {
      EXPECT_EQ(fs::read_symlink(backup_file()), to_device ? fs::path("/dev/zero") : outside);
    }
    if (c.target && !to_device) {
      EXPECT_EQ(read_file(outside), *c.target);
      ASSERT_EQ(::stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // The outside folder holds only the target, if one was written. Saving never created or wrote
    // anything through the link, even a dangling one.
    EXPECT_EQ(names_in(outside.parent_path()), c.target && !to_device
                                                   ? std::vector<std::string>{"harbix.json"}
                                                   : std::vector<std::string>{});
    EXPECT_TRUE(temporary_files(data()).empty());
  }
}

// Each failure's error text equals system_error_text of the errno the setup provokes, and loading
// still gives the defaults.
TEST_F(SettingsFile, SaveFailuresAnswerTheSystemText) {
  struct Case {
    const char* what;
    void (*prepare)(DataFolderTest&);
    int error;
  };
  const Case cases[] = {
      {"data folder is a regular file", [](DataFolderTest& t) { t.break_data_folder(); }, EEXIST},
      {"a parent of the data folder is a regular file",
       [](DataFolderTest& t) {
         write_file(t.m_parent / "file", "x");
         // The data folder's path now runs through a regular file, so creating it fails with
         // ENOTDIR.
         t.use_data_parent(t.m_parent / "file" / "xdg");
       },
       ENOTDIR},
      {"config.json is a folder",
       [](DataFolderTest& t) { fs::create_directories(t.config_file()); }, EISDIR},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_data_parent(m_root / ("fail-" + std::to_string(n++)));
    c.prepare(*this);
    const FakeIdentity here = this_machine();
    config::SettingsStore settings = store(here);
    EXPECT_EQ(settings.load(), AppConfig::default_config());
    const Status saved = settings.save(sample_record());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), system_error_text(c.error));
    // The leftover check runs only when the data folder is a real folder; in the first two cases
    // it is not.
    if (fs::is_directory(data())) {
      EXPECT_TRUE(temporary_files(data()).empty());
    }
  }
}

}  // namespace
}  // namespace harbix::testing
