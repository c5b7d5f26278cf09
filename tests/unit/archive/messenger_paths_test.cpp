/*
 * Tests for finding messenger download folders and the profile folder they hang under.
 * detect_messenger_paths turns each account folder under the WeChat and QQ data roots into a
 * record with app, label, account, download path and whether that path exists, newest account
 * first. list_account_folders gives the folders of one root with their tie order, and
 * profile_folder answers the home folder, falling back to the password database. The folders are
 * built in a temporary home by make_folder, whose fixed times alone decide the order the tests
 * expect.
 */
#include "archive/messenger_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::TempDir;
using harbix::testing::write_file;

// Makes the folder and sets both its access and modification time to `mtime`; flag 0 follows a
// link. Making a folder inside it later changes its modification time again, so callers reset the
// parent after its children.
void make_folder(const std::string& path, std::time_t mtime) {
  std::filesystem::create_directories(path);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// With no data roots under an empty home, or with no profile folder at all, no record is found.
TEST(MessengerPaths, NoDataRootsGiveNothing) {
  TempDir home;
  EXPECT_TRUE(detect_messenger_paths(home.path().string()).empty());
  EXPECT_TRUE(detect_messenger_paths(std::nullopt).empty());
}

TEST(MessengerPaths, AccountsNewestFirstWeChatBeforeQq) {
  TempDir home;
  const std::string profile = home.path().string();
  const std::string wechat = home / "Documents/WeChat Files";
  const std::string qq = home / "Documents/Tencent Files";
  // A fixed time rather than the clock, so the expected order rests only on the offsets below.
  const std::time_t now = 1'700'000'000;
  // The child is made first because creating it moves wxid_a's time; the next line sets that time
  // back.
  make_folder(wechat + "/wxid_a/FileStorage/File", now - 86400);
  make_folder(wechat + "/wxid_a", now - 86400);
  // wxid_b has no FileStorage/File, so its record still names that path but with exists false.
  make_folder(wechat + "/wxid_b", now);
  make_folder(wechat + "/WeChat Backup", now + 10);
  make_folder(wechat + "/.hidden", now + 10);
  make_folder(wechat + "/All_Users", now - 200000);
  write_file(wechat + "/notes.txt", "a file is never an account");
  // The link is followed: "linked" carries wxid_a's time and reaches a FileStorage/File that
  // exists.
  ASSERT_EQ(::symlink((wechat + "/wxid_a").c_str(), (wechat + "/linked").c_str()), 0);
  make_folder(qq + "/12345", now - 999999);  // older than every WeChat account
  // FileRecv inside 12345 moves the account folder's time to now; the next line sets it back,
  // which keeps QQ older than every WeChat account.
  make_folder(qq + "/12345/FileRecv", now);
  make_folder(qq + "/12345", now - 999999);
  make_folder(qq + "/Applet", now);
  make_folder(qq + "/all_users", now);

  // Collected only for the failure message on the size check.
  std::string got;
  for (const MessengerPath& p : detect_messenger_paths(profile))
    got += json::write_compact(p.to_json()) + "\n";
  const std::string w = wechat + "/", q = qq + "/";
  // "linked" has the time of wxid_a (through the link) and is listed by readdir in an order we
  // do not control, so the two equal keys are checked apart below.
  const auto records = detect_messenger_paths(profile);
  // Five records: wxid_b, then linked and wxid_a on equal times, then All_Users, then 12345;
  // WeChat Backup, .hidden, notes.txt, Applet and all_users are all left out even where newer.
  ASSERT_EQ(records.size(), 5u) << got;
  EXPECT_EQ(json::write_compact(records[0].to_json()),
            R"({"app":"wechat","label":"微信 · wxid_b","account":"wxid_b","path":")" + w +
                R"(wxid_b/FileStorage/File","exists":false})");
  std::vector<std::string> middle = {records[1].account, records[2].account};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (std::vector<std::string>{"linked", "wxid_a"}));
  EXPECT_TRUE(records[1].exists && records[2].exists);
  EXPECT_EQ(records[3].account, "All_Users");
  EXPECT_EQ(json::write_compact(records[4].to_json()),
            R"({"app":"qq","label":"QQ · 12345","account":"12345","path":")" + q +
                R"(12345/FileRecv","exists":true})");
}

// Each folder gets one shared time, so only the tie rule decides the order. The expected order is
// read back from readdir itself, which the file system decides, and reversed; a missing root gives
// an empty list.
TEST(MessengerPaths, EqualTimesComeInReverseListingOrder) {
  TempDir root;
  std::vector<std::string> names = {"a", "b", "c", "d"};
  for (const auto& n : names) make_folder(root / n, 1'600'000'000);
  std::vector<std::string> listed;
  DIR* d = ::opendir(root.path().c_str());
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") listed.push_back(root / n);
  }
  ::closedir(d);
  std::reverse(listed.begin(), listed.end());
  EXPECT_EQ(list_account_folders(root.path()), listed);
  EXPECT_TRUE(list_account_folders(root / "missing").empty());
}

// HOME unset, empty, relative or "." must all yield the password database's home of the effective
// user.
TEST(MessengerPaths, HomeFromThePasswordDatabaseWithoutHomeOrWithARelativeOne) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = pw->pw_dir;
  // nullptr stands for removing HOME from the environment.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home", "."}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(profile_folder(), expected) << (value ? value : "unset");
  }
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace harbix::archive
