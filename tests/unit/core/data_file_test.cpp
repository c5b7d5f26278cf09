// The files of the data folder are the user's own regular files: what stands in their place
// otherwise (a link, a FIFO, a device, a folder, another user's file) is neither read nor
// written through, and a read takes no more than its bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "test_support.h"

namespace harbix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Seen {
  bool exists = false;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  uid_t owner = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen look(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_mode, st.st_size, st.st_uid};
}

TEST(DataFile, OnlyTheUsersOwnRegularFilesAreReadOrAppendedTo) {
  const bool root = ::geteuid() == 0;
  const struct Case {
    const char* what;
    // Makes what stands at `path`; `outside` is a file of the user's elsewhere.
    std::function<void(const std::string& path, const std::string& outside)> make;
    int read;    // read_file's code, with a bound of 16 bytes
    int append;  // append_file's code
    bool needs_root = false;
  } cases[] = {
      {"the user's own file", [](auto& p, auto&) { write_file(p, "line\n"); }, 0, 0},
      {"missing", [](auto&, auto&) {}, ENOENT, 0},
      {"larger than the bound", [](auto& p, auto&) { write_file(p, std::string(17, 'x')); }, EFBIG,
       0},
      {"a link to a file of the user's",
       [](auto& p, auto& outside) { fs::create_symlink(outside, p); }, kNotRegularFile,
       kNotRegularFile},
      {"a dangling link", [](auto& p, auto& outside) { fs::create_symlink(outside + ".none", p); },
       kNotRegularFile, kNotRegularFile},
      {"a link to /dev/zero", [](auto& p, auto&) { fs::create_symlink("/dev/zero", p); },
       kNotRegularFile, kNotRegularFile},
      {"a device like /dev/zero",
       [](auto& p, auto&) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0); },
       kNotRegularFile, kNotRegularFile, true},
      {"a FIFO", [](auto& p, auto&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, kNotRegularFile,
       kNotRegularFile},
      {"a folder", [](auto& p, auto&) { fs::create_directory(p); }, EISDIR, EISDIR},
      {"another user's file",
       [](auto& p, auto&) {
         write_file(p, "theirs\n");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       kNotOwnFile, kNotOwnFile, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    TempDir dir;
    const std::string path = dir / ("data-" + std::to_string(n++));
    const std::string outside = dir / "outside";
    write_file(outside, "the user's other file\n");
    c.make(path, outside);
    const Seen before = look(path);

    std::string out = "stale";
    const Status read = real_fs().read_file(path, out, 16);
    EXPECT_EQ(read.code(), c.read) << read.error();
    EXPECT_EQ(out, c.read == 0 ? read_file(path) : "");
    EXPECT_EQ(look(path), before) << "a read changes nothing";

    const Status appended = real_fs().append_file(path, "more\n");
    EXPECT_EQ(appended.code(), c.append) << appended.error();
    if (c.append == 0) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_TRUE(read_file(path).ends_with("more\n"));
    } else {
      EXPECT_EQ(look(path), before) << "a refused append changes nothing";
    }
    EXPECT_EQ(read_file(outside), "the user's other file\n");
    EXPECT_FALSE(fs::exists(outside + ".none"));
  }
}

// The descriptor open_data_file answers is the file checked, open as asked; a refusal leaves none.
TEST(DataFile, OpenAnswersTheCheckedFileOrNone) {
  TempDir dir;
  const std::string own = dir / "own";
  write_file(own, "abc");
  int fd = -1;
  struct stat st {};
  ASSERT_EQ(open_data_file(own, O_RDONLY, fd, &st), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);

  const std::string link = dir / "link";
  fs::create_symlink(own, link);
  fd = 123;
  EXPECT_EQ(open_data_file(link, O_RDWR | O_APPEND | O_CREAT, fd), kNotRegularFile);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(read_file(own), "abc");
}

}  // namespace
}  // namespace harbix
