/*
 * Checks install_package, which takes the bytes of a gzip tar package and puts its single
 * executable over the file at the given path. make_package builds each archive from entries of
 * path, type, contents, link target and hard-link flag. A good package leaves only the new
 * executable, as a new inode with mode 0755. A refused package leaves "old program" and no other
 * file in the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/package.h"
#include "updater/texts.h"
#include "updater_support.h"

namespace harbix::updater {
namespace {

using namespace testing;

class PackageTest : public ::testing::Test {
 protected:
  // Each test starts from an "old program" executable with mode 0755.
  PackageTest() {
    write_text(exe(), "old program");
    fs::permissions(exe(), fs::perms(0755));
  }
  fs::path exe() const { return tmp.path() / "harbix"; }
  harbix::testing::TempDir tmp;
};

TEST_F(PackageTest, InstallsTheExecutableOverTheOldOneWithMode0755) {
  const std::string program(300000, 'n');
  // The folder and the readme are ignored; only the entry named "./harbix" replaces the
  // executable.
  const auto package = make_package({{"./docs", AE_IFDIR, "", "", false},
                                     {"./docs/readme.txt", AE_IFREG, "read me", "", false},
                                     {"./harbix", AE_IFREG, program, "", false}});
  struct stat before {};
  ::stat(exe().c_str(), &before);
  ::umask(077);
  ASSERT_TRUE(install_package(package, exe().string()));
  ::umask(022);
  EXPECT_EQ(read_text(exe()), program);
  struct stat after {};
  ::stat(exe().c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  // The docs folder, the readme and any work file are gone; the folder holds only the executable.
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"harbix"});

  // A bare "harbix" entry name is accepted just like "./harbix".
  ASSERT_TRUE(install_package(make_package({{"harbix", AE_IFREG, "bare name", "", false}}),
                              exe().string()));
  EXPECT_EQ(read_text(exe()), "bare name");
}

TEST_F(PackageTest, RefusedPackagesInstallNothingAndLeaveNothing) {
  // gzip=false gives a tar without compression, which fails at the gzip header.
  const auto plain_tar = make_package({{"harbix", AE_IFREG, "new", "", false}}, /*gzip=*/false);
  // A 100000-byte payload, so half of the compressed bytes cut the stream partway through and give
  // kExtractFailed.
  const auto whole = make_package({{"harbix", AE_IFREG, std::string(100000, 'z'), "", false}});
  struct Case {
    std::string what;
    std::string package;
    std::string error_has;
  } cases[] = {
      // clang-format off
      {"plain tar", plain_tar, "invalid gzip header"},
      {"signature text", "untrusted comment: x\nRUQ...", "invalid gzip header"},
      {"empty", "", "invalid gzip header"},
      {"absolute", make_package({{"/harbix", AE_IFREG, "new", "", false}}), std::string(texts::kBadEntry)},
      {"climbs out", make_package({{"x/../../harbix", AE_IFREG, "new", "", false}}), std::string(texts::kBadEntry)},
      {"symlink", make_package({{"harbix", AE_IFLNK, "", "/bin/sh", false}}), std::string(texts::kBadEntry)},
      {"hard link", make_package({{"a", AE_IFREG, "new", "", false}, {"harbix", AE_IFREG, "", "a", true}}),
       std::string(texts::kBadEntry)},
      {"device", make_package({{"dev", AE_IFCHR, "", "", false}}), std::string(texts::kBadEntry)},
      {"fifo", make_package({{"harbix", AE_IFIFO, "", "", false}}), std::string(texts::kBadEntry)},
      {"two executables", make_package({{"harbix", AE_IFREG, "a", "", false}, {"./harbix", AE_IFREG, "b", "", false}}),
       std::string(texts::kBadEntry)},
      {"no executable", make_package({{"other", AE_IFREG, "new", "", false}}), std::string(texts::kNoExecutable)},
      {"cut short", whole.substr(0, whole.size() / 2), std::string(texts::kExtractFailed)},
      // clang-format on
  };
  // Every case must fail with its expected text and leave the old program alone, with no file left
  // beside it.
  for (const auto& c : cases) {
    auto s = install_package(c.package, exe().string());
    ASSERT_FALSE(s) << c.what;
    // The error need only contain `error_has`, since it may carry more text around it.
    EXPECT_NE(s.error().find(c.error_has), std::string::npos) << c.what << ": " << s.error();
    EXPECT_EQ(read_text(exe()), "old program") << c.what;
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"harbix"}) << c.what;
  }
}

}  // namespace
}  // namespace harbix::updater
