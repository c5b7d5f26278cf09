/*
 * Tests for the archive's file operations, run through the Fs interface either on real_fs() or on
 * FaultFs. FaultFs makes a chosen operation fail with a given errno, optionally only for paths
 * that match a predicate. The Fs primitives return an errno, with 0 for success. move_into_place
 * and copy_into_place return a PlaceResult whose kind tells renamed, copied, name_taken,
 * copy_failed or remove_failed, and whose error holds the errno. Each test then checks the
 * folder's contents to show that no temporary file is left behind.
 */
#include "archive/file_ops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::exists;
using harbix::testing::names_in;
using harbix::testing::FaultFs;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::write_file;

// The cases show that only regular files are compared, by size and then byte by byte. A FIFO is
// never identical, even to itself. A folder is never identical. A missing file on either side
// gives false. A symlink is followed to its target.
TEST(FilesIdentical, ComparesRegularFilesByContent) {
  TempDir dir;
  // 200000 bytes, with a copy differing only in the last byte, so a difference at the very end of
  // a long file must still be found.
  const std::string big(200000, 'x');
  std::string big_last = big;
  big_last.back() = 'y';
  write_file(dir / "small_a", "hello");
  write_file(dir / "small_b", "hello");
  write_file(dir / "small_c", "hellp");
  write_file(dir / "short", "hell");
  write_file(dir / "big_a", big);
  write_file(dir / "big_b", big);
  write_file(dir / "big_last", big_last);
  write_file(dir / "empty_a", "");
  write_file(dir / "empty_b", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "small_a").c_str(), (dir / "link").c_str()), 0);
  ::mkdir((dir / "folder").c_str(), 0700);

  const struct {
    const char* a;
    const char* b;
    bool identical;
  } cases[] = {
      {"small_a", "small_b", true},  {"small_a", "small_c", false},
      {"small_a", "short", false},   {"big_a", "big_b", true},
      {"big_a", "big_last", false},  {"empty_a", "empty_b", true},
      {"empty_a", "fifo", false},    {"fifo", "fifo", false},
      {"link", "small_b", true},     {"folder", "folder", false},
      {"missing", "small_a", false}, {"small_a", "missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_identical(dir / c.a, dir / c.b, real_fs()), c.identical) << c.a << " " << c.b;
  }
}

// free_name puts "_N" before the last extension, trying N from 1 upward, and returns the first
// candidate naming no entry. With a_1.jpg present, "a.jpg" gives a_2.jpg. Only the last dot counts
// ("archive.tar_1.gz"). A leading dot is not an extension (".bashrc_1"). A trailing dot keeps its
// empty extension ("a_1.").
TEST(FreeName, FirstCandidateThatNamesNoEntry) {
  TempDir dir;
  write_file(dir / "a_1.jpg", "");
  // The link's target does not exist, but the name is still taken, so b.txt must skip to b_2.txt.
  ASSERT_EQ(::symlink("/nonexistent", (dir / "b_1.txt").c_str()), 0);  // dangling: still taken
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a.jpg", "a_2.jpg"},          {"b.txt", "b_2.txt"},
      {"photo.jpg", "photo_1.jpg"},  {"archive.tar.gz", "archive.tar_1.gz"},
      {".bashrc", ".bashrc_1"},      {"README", "README_1"},
      {"a.", "a_1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_name(real_fs(), dir.path(), c.name), dir / c.expected) << c.name;
  }
}

// With Replace::no, both move and copy report name_taken and leave source and destination
// untouched. With Replace::yes, the same move renames over the destination and the source
// disappears.
TEST(PlaceFile, NoReplaceNeverClobbers) {
  TempDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  EXPECT_EQ(move_into_place(real_fs(), dir / "src", dir / "dst", Replace::no).kind,
            PlaceResult::Kind::name_taken);
  EXPECT_EQ(copy_into_place(real_fs(), dir / "src", dir / "dst", Replace::no).kind,
            PlaceResult::Kind::name_taken);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  EXPECT_EQ(read_file(dir / "src"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));

  EXPECT_EQ(move_into_place(real_fs(), dir / "src", dir / "dst", Replace::yes).kind,
            PlaceResult::Kind::renamed);
  EXPECT_EQ(read_file(dir / "dst"), "new");
  EXPECT_FALSE(exists(dir / "src"));
}

// rename_noreplace returns EEXIST instead of overwriting, and 0 when the new name is free.
TEST(RealFs, RenameNoReplace) {
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  EXPECT_EQ(real_fs().rename_noreplace(dir / "a", dir / "b"), EEXIST);
  EXPECT_EQ(real_fs().rename_noreplace(dir / "a", dir / "c"), 0);
  EXPECT_EQ(read_file(dir / "c"), "a");
}

// A copy (forced by a failed rename, as across file systems) keeps mode and times, removes the
// source and leaves no temporary file.
TEST(PlaceFile, CopyFallbackKeepsModeAndTime) {
  TempDir dir;
  write_file(dir / "src", "content");
  ::chmod((dir / "src").c_str(), 0640);
  // utimensat takes the access time first and the modification time second. Only the modification
  // time, with its nanoseconds, is checked after the copy.
  const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
  FaultFs fs;
  // The failure hits only the rename of src and uses EXDEV, so move_into_place falls back to
  // copying.
  fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == dir / "src"; });
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::no);
  EXPECT_EQ(r.kind, PlaceResult::Kind::copied);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(dir / "dst"), "content");
}

// With Replace::yes the move uses rename_replace. When that fails and the copy then fails with
// ENOSPC, the result is copy_failed carrying ENOSPC. The old destination stays as it was and no
// partial file is left.
TEST(PlaceFile, FailedCopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  FaultFs fs;
  fs.fail(FaultFs::Op::rename_replace, EXDEV, [&](const std::string& p) { return p == dir / "src"; });
  fs.fail(FaultFs::Op::copy_file, ENOSPC);
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::yes);
  EXPECT_EQ(r.kind, PlaceResult::Kind::copy_failed);
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  EXPECT_EQ(read_file(dir / "src"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

// Here the copy succeeds but removing the source fails, so the result is remove_failed with EACCES
// and both files remain.
TEST(PlaceFile, FailedSourceRemovalLeavesBoth) {
  TempDir dir;
  write_file(dir / "src", "x");
  FaultFs fs;
  fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == dir / "src"; });
  fs.fail(FaultFs::Op::remove, EACCES, [&](const std::string& p) { return p == dir / "src"; });
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::no);
  EXPECT_EQ(r.kind, PlaceResult::Kind::remove_failed);
  EXPECT_EQ(r.error, EACCES);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

// Moves a real file between devices, without injected faults. It is skipped when /dev/shm is not a
// separate device.
TEST(PlaceFile, AcrossFileSystems) {
  if (!harbix::testing::shm_is_other_device()) GTEST_SKIP() << "/dev/shm is on the same device";
  TempDir here;
  TempDir there("/dev/shm");
  write_file(here / "a", std::string(300000, 'a'));
  write_file(there / "taken", "old");
  write_file(here / "b", "b");

  EXPECT_EQ(move_into_place(real_fs(), here / "a", there / "a", Replace::no).kind,
            PlaceResult::Kind::copied);
  EXPECT_EQ(read_file(there / "a"), std::string(300000, 'a'));
  EXPECT_FALSE(exists(here / "a"));

  // Replace::no onto an existing name gives name_taken without copying. Replace::yes then copies
  // over it, and the source "b" is removed.
  EXPECT_EQ(move_into_place(real_fs(), here / "b", there / "taken", Replace::no).kind,
            PlaceResult::Kind::name_taken);
  EXPECT_EQ(read_file(there / "taken"), "old");
  EXPECT_TRUE(exists(here / "b"));
  EXPECT_EQ(move_into_place(real_fs(), here / "b", there / "taken", Replace::yes).kind,
            PlaceResult::Kind::copied);
  EXPECT_EQ(read_file(there / "taken"), "b");
  EXPECT_EQ(names_in(there.path()), (std::vector<std::string>{"a", "taken"}));

  // A folder moves only by rename.
  ::mkdir((here / "folder").c_str(), 0700);
  // Copying refuses a folder, so moving a folder across devices gives copy_failed with EISDIR and
  // creates nothing on the other side.
  const PlaceResult r = move_into_place(real_fs(), here / "folder", there / "folder", Replace::no);
  EXPECT_EQ(r.kind, PlaceResult::Kind::copy_failed);
  EXPECT_EQ(r.error, EISDIR);
  EXPECT_TRUE(exists(here / "folder"));
  EXPECT_EQ(names_in(there.path()), (std::vector<std::string>{"a", "taken"}));
}

// create_directories returns 0 when the path already exists, even with a trailing slash. It
// returns ENOENT for an empty path, EEXIST when the path is a file, and ENOTDIR when a file stands
// in the middle of the path.
TEST(RealFs, CreateDirectories) {
  TempDir dir;
  write_file(dir / "file", "");
  Fs& fs = real_fs();
  EXPECT_EQ(fs.create_directories(dir / "x/y/z"), 0);
  EXPECT_EQ(fs.create_directories(dir / "x/y/z"), 0);
  EXPECT_EQ(fs.create_directories(dir / "x/y/z/"), 0);
  EXPECT_EQ(fs.create_directories(""), ENOENT);
  EXPECT_EQ(fs.create_directories(dir / "file"), EEXIST);
  EXPECT_EQ(fs.create_directories(dir / "file/sub"), ENOTDIR);
}

// copy_file returns EINVAL for a FIFO, EISDIR for a folder, ENOENT for a missing source, and
// EEXIST for an existing destination without overwriting it. The folder listing shows that no copy
// was started.
TEST(RealFs, CopyRefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "folder").c_str(), 0700);
  EXPECT_EQ(real_fs().copy_file(dir / "fifo", dir / "a"), EINVAL);
  EXPECT_EQ(real_fs().copy_file(dir / "folder", dir / "b"), EISDIR);
  EXPECT_EQ(real_fs().copy_file(dir / "missing", dir / "c"), ENOENT);
  write_file(dir / "d", "d");
  write_file(dir / "e", "e");
  EXPECT_EQ(real_fs().copy_file(dir / "d", dir / "e"), EEXIST);
  EXPECT_EQ(read_file(dir / "e"), "e");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "e", "fifo", "folder"}));
}

// append_file creates a missing file with mode 0600 and appends to it after that. replace_file
// swaps in the whole new content without leaving a temporary file. It returns ENOENT when the
// parent folder is missing.
TEST(RealFs, ReplaceAndAppend) {
  TempDir dir;
  const std::string log = dir / "log";
  EXPECT_EQ(real_fs().append_file(log, "a\n"), 0);
  EXPECT_EQ(real_fs().append_file(log, "b\n"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(real_fs().replace_file(log, "c\n"), 0);
  std::string content;
  EXPECT_EQ(real_fs().read_file(log, content), 0);
  EXPECT_EQ(content, "c\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"log"}));
  EXPECT_EQ(real_fs().replace_file(dir / "missing/log", "x"), ENOENT);
}

// parent_folder strips trailing slashes before cutting, so "a/b//" gives "a". A bare name gives
// ".", and any run of leading slashes gives "/". Two temporary names differ, and is_temporary_name
// recognises its own names but not an ordinary file name.
TEST(RealFs, ParentFolderAndTemporaryNames) {
  EXPECT_EQ(parent_folder("a/b/c"), "a/b");
  EXPECT_EQ(parent_folder("a/b//"), "a");
  EXPECT_EQ(parent_folder("c"), ".");
  EXPECT_EQ(parent_folder("/c"), "/");
  EXPECT_EQ(parent_folder("//c"), "/");
  const std::string t1 = temporary_name(), t2 = temporary_name();
  EXPECT_NE(t1, t2);
  EXPECT_TRUE(is_temporary_name(t1));
  EXPECT_FALSE(is_temporary_name("photo.jpg"));
}

}  // namespace
}  // namespace harbix::archive
