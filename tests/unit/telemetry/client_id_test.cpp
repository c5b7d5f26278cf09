/*
 * Tests how the telemetry client id is kept in a file under the data folder. load_or_create takes
 * a stored text trimmed of surrounding whitespace and leaves the file as it is. Otherwise it makes
 * a new id of 64 lowercase hex digits, stores it with mode 0600 and returns the same id on later
 * calls. ServiceTest supplies the folders, file helpers and the client_id under test;
 * client_id_seed joins three numbers as decimal text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "telemetry/client_id.h"
#include "telemetry_support.h"

namespace harbix::telemetry {
namespace {

using namespace testing;

// Matches only an id that load_or_create made itself, never a stored text such as "Word".
bool is_new_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{64}")); }

class ClientIdTest : public ServiceTest {};

// Trimming covers ideographic and no-break spaces as well as ASCII whitespace, and inner spaces
// stay. 4096 characters are still accepted. Two calls give the same id and leave the file's bytes
// unchanged.
TEST_F(ClientIdTest, AStoredTextIsTakenTrimmedAndLeftAlone) {
  struct Case {
    std::string file;
    std::string id;
  } cases[] = {
      {"  Word \n", "Word"},
      {"\xE3\x80\x80id-1\xC2\xA0\t\r\n", "id-1"},  // ideographic and no-break spaces
      {"a b", "a b"},
      {std::string(4096, 'x'), std::string(4096, 'x')},
  };
  for (const auto& c : cases) {
    write_file(id_file(), c.file);
    EXPECT_EQ(client_id.load_or_create(), c.id);
    EXPECT_EQ(client_id.load_or_create(), c.id);
    EXPECT_EQ(read_file(id_file()), c.file);
  }
}

// The file is set to 0644 first, so finding 0600 afterwards shows that the mode is set on rewrite
// and not kept. The 4097-character text, one past the accepted length, is replaced like the empty
// and blank ones.
TEST_F(ClientIdTest, AnUnusableFileIsReplacedByANewId) {
  const std::string unusable[] = {"", " \n\t ", "\xE3\x80\x80", "\xff\xfe id",
                                  std::string(4097, 'x')};
  for (const auto& text : unusable) {
    write_file(id_file(), text);
    ::chmod(id_file().c_str(), 0644);
    const std::string id = client_id.load_or_create();
    EXPECT_TRUE(is_new_id(id)) << id;
    EXPECT_EQ(read_file(id_file()), id);
    struct stat st {};
    ASSERT_EQ(::stat(id_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(client_id.load_or_create(), id);
  }
  // No file at all, and no data folder yet.
  fs::remove_all(data_dir());
  // With the data folder removed, load_or_create must create it to store the id.
  const std::string id = client_id.load_or_create();
  EXPECT_TRUE(is_new_id(id));
  EXPECT_EQ(read_file(id_file()), id);
  // A folder in the file's place.
  fs::remove(id_file());
  // A directory at the id path still yields a new id; only the returned value is checked here.
  fs::create_directory(id_file());
  EXPECT_TRUE(is_new_id(client_id.load_or_create()));
}

// What is not the user's own regular file is never read as an id, however good the id it leads
// to: a new id takes its place, and a link's target is left as it was.
TEST_F(ClientIdTest, OnlyTheUsersOwnRegularFileHoldsTheId) {
  const std::string stored(64, 'a');
  const fs::path outside = home / "elsewhere";
  // The ownership case is skipped unless running as root, since chown to another user needs that
  // privilege.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void()> make;
    bool needs_root = false;
  } cases[] = {
      {"a link to a file with an id",
       [&] {
         write_file(outside, stored);
         fs::create_symlink(outside, id_file());
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", id_file()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(id_file().c_str(), 0600), 0); }},
      {"another user's file with an id",
       [&] {
         write_file(id_file(), stored);
         ASSERT_EQ(::chown(id_file().c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    // Every case starts from an empty data folder and no outside file, so earlier cases leave
    // nothing behind.
    fs::remove_all(data_dir());
    fs::remove(outside);
    fs::create_directories(data_dir());
    c.make();
    const std::string id = client_id.load_or_create();
    EXPECT_TRUE(is_new_id(id)) << id;
    EXPECT_NE(id, stored);
    // symlink_status does not follow links, so a link must have been replaced by a regular file,
    // not written through.
    EXPECT_EQ(fs::symlink_status(id_file()).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(id_file()), id);
    EXPECT_EQ(client_id.load_or_create(), id);
    // Only the first case makes the outside file; its id must be left untouched.
    if (fs::exists(outside)) {
      EXPECT_EQ(read_file(outside), stored);
    }
  }
}

// home/plain is a regular file, so no folder can be made beneath it. Each call then returns a
// fresh id that is never stored, and nothing is created.
TEST_F(ClientIdTest, WithoutAStorableFolderEveryCallMakesAnotherId) {
  write_file(home / "plain", "a file where the folder should be");
  const ClientIdFile unstorable{home / "plain" / "harbix", real_fs()};
  const std::string a = unstorable.load_or_create();
  const std::string b = unstorable.load_or_create();
  EXPECT_TRUE(is_new_id(a));
  EXPECT_TRUE(is_new_id(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(fs::exists(home / "plain" / "harbix"));
}

// Fields are plain decimal joined by colons, with no padding, up to the largest 64-bit value.
TEST(ClientIdSeedTest, PlainDecimalFields) {
  EXPECT_EQ(client_id_seed(4242, 1765000000123456789ULL, 18446744073709551615ULL),
            "4242:1765000000123456789:18446744073709551615");
  EXPECT_EQ(client_id_seed(0, 0, 7), "0:0:7");
}

}  // namespace
}  // namespace harbix::telemetry
