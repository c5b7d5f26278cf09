/*
 * Exercises the file operations that move files into the archive: the Fs interface through real_fs
 * and through FaultFs, which fails or hooks chosen calls, and move_into_place and copy_into_place,
 * which try a rename and fall back to a copy. The checks are that a copy takes its name only once
 * complete, that Replace::no never overwrites, that a source changed during or after a copy is
 * kept while the copy is dropped, and that NUL-holding paths are refused. Several tests race a
 * forked process or a thread against a real copy onto /dev/shm and retry until the race lands.
 */
#include "archive/file_ops.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::exists;
using harbix::testing::FaultFs;
using harbix::testing::names_in;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::TinyTmpfs;
using harbix::testing::write_file;

// Runs `body` in a child process, its checks included (their failures print there), and answers
// whether all of them passed: for what must not touch the test process, a seccomp filter.
bool passes_in_child(const std::function<void()>& body) {
  std::fflush(nullptr);  // or the child prints the parent's buffered output again
  const pid_t child = ::fork();
  // A failed fork counts as a failed check.
  if (child < 0) return false;
  if (child == 0) {
    // The child's gtest records its own failures. An ASSERT inside body only returns from body, so
    // HasFailure still reports it.
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal, or one exiting with a nonzero status, counts as not passed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// From now on this process's open(O_TMPFILE) fails with EOPNOTSUPP, as on a file system without
// unnamed files. False where no filter could be set.
bool refuse_unnamed_files() {
#if defined(__x86_64__)
  // The filter checks system call numbers only for this architecture's calling convention, and
  // calls made under any other audit architecture are let through.
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // On Linux, O_TMPFILE includes the O_DIRECTORY bit. Masking that out leaves only the bit that
  // O_TMPFILE adds, so a plain O_DIRECTORY open is not refused.
  constexpr unsigned kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;
  // Load the arch and allow on a mismatch, load the call number and allow anything but openat,
  // then load the flags. The JSET jump falls through to the EOPNOTSUPP return when the unnamed bit
  // is set, and skips to the allow otherwise.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // flags, low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // NO_NEW_PRIVS must be set first, or an unprivileged process may not install a filter. The
  // filter then stays for the rest of the process's life, which is why it is only used inside a
  // forked child.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Copies and rewrites give a file its name only once it is complete, and a failed one leaves
// nothing: the same checks whether the file system has unnamed files or not.
void expect_copies_leave_only_whole_files(const TempDir& dir, const TinyTmpfs& full) {
  write_file(dir / "src", "content");
  ::chmod((dir / "src").c_str(), 0640);
  write_file(dir / "taken", "old");
  Fs& fs = real_fs();
  // copy_file keeps the permission bits of the source, as the 0640 check below shows.
  EXPECT_EQ(fs.copy_file(dir / "src", dir / "copy").code(), 0);
  EXPECT_EQ(read_file(dir / "copy"), "content");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // copy_file refuses an existing destination with EEXIST and leaves it as it was. copy_into_place
  // with Replace::yes is what overwrites it.
  EXPECT_EQ(fs.copy_file(dir / "src", dir / "taken").code(), EEXIST);
  EXPECT_EQ(read_file(dir / "taken"), "old");
  EXPECT_EQ(copy_into_place(fs, dir / "src", dir / "taken", Replace::yes).kind,
            PlaceResult::Kind::copied);
  EXPECT_EQ(read_file(dir / "taken"), "content");
  EXPECT_EQ(fs.replace_file(dir / "copy", "rewritten").code(), 0);
  EXPECT_EQ(read_file(dir / "copy"), "rewritten");
  // Only the three real names remain, so no temporary file survived the copies or the rewrite.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy", "src", "taken"}));

  // The full-disk half needs the TinyTmpfs mount. Without it, only the checks above run.
  if (!full.mounted()) return;
  // The 1 MiB file is meant not to fit on the small mount, so each whole-file write below ends in
  // ENOSPC.
  write_file(dir / "big", std::string(1 << 20, 'b'));
  EXPECT_EQ(fs.copy_file(dir / "big", full / "big").code(), ENOSPC);
  EXPECT_EQ(fs.replace_file(full / "log", std::string(1 << 20, 'l')).code(), ENOSPC);
  {
    // Across file systems the range goes through a buffer.
    const int big = ::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(big, 0);
    // Offset 1 with length 2^20−1 is the whole file but its first byte, still too large for the
    // mount.
    EXPECT_EQ(fs.replace_file_from(full / "log", big, 1, (1 << 20) - 1).code(), ENOSPC);
    write_file(full / "small", "old");
    // Offset 2^20−5 with length 4 reads four 'b' bytes, which fit, and they replace the old
    // content.
    EXPECT_EQ(fs.replace_file_from(full / "small", big, (1 << 20) - 5, 4).code(), 0);
    EXPECT_EQ(read_file(full / "small"), "bbbb");
    ::close(big);
    ::unlink((full / "small").c_str());
  }
  // After the failed writes the full mount is empty: no partial file and no temporary name was
  // left behind.
  EXPECT_EQ(names_in(full.path()), std::vector<std::string>{});
}

// The same checks run twice: first on the file system as it is, then in a forked child whose
// O_TMPFILE opens are refused, so named temporaries must be used instead.
TEST(RealFs, CopiesWithAndWithoutUnnamedFiles) {
  // Mounting may need privileges. When it fails, the test goes on without the full-disk checks.
  TinyTmpfs full;
  if (!full.mounted())
    std::fprintf(stderr, "no tmpfs could be mounted: the full disk is left out\n");
  {
    TempDir dir;
    expect_copies_leave_only_whole_files(dir, full);
  }
  TempDir dir;
  EXPECT_TRUE(passes_in_child([&] {
    // These lines confirm the filter really refuses unnamed files before the copies rely on that.
    ASSERT_TRUE(refuse_unnamed_files());
    EXPECT_LT(::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    expect_copies_leave_only_whole_files(dir, full);
  }));
}

// The descriptors (as paths under /proc) of process `pid` ("self" for this one) that name a file
// inside `folder`.
std::vector<std::string> files_open_in(const std::string& pid, const std::string& folder) {
  const std::string fds = "/proc/" + pid + "/fd";
  std::vector<std::string> found;
  DIR* d = ::opendir(fds.c_str());
  // A process that is gone, or an unreadable fd folder, gives an empty list.
  if (!d) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string fd = fds + "/" + e->d_name;
    char target[4096];
    // readlink does not NUL-terminate, so n is used as the length. The "." and ".." entries are
    // not links, so they fail here and are skipped.
    const ssize_t n = ::readlink(fd.c_str(), target, sizeof target);
    // The "/" is appended so that a sibling folder whose name merely starts with the same text is
    // not matched.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with(folder + "/"))
      found.push_back(fd);
  }
  ::closedir(d);
  return found;
}

// A process killed while it copies a file across file systems leaves no partial file, under
// any name, at the destination: a name there can only hold the whole file.
TEST(PlaceFile, KillDuringACopyLeavesNoPartialFile) {
  // The test needs a rename that fails across devices, so that the move really has to copy.
  if (!harbix::testing::shm_is_other_device()) GTEST_SKIP() << "/dev/shm is on the same device";
  TempDir here;
  TempDir there("/dev/shm");
  // The 64 MiB are mostly zero, but each 4096-byte block starts with the low byte of its index, so
  // blocks placed at the wrong offset would not compare equal.
  std::string content(64u << 20, '\0');
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  write_file(here / "big.bin", content);
  // Up to ten attempts, because the copy can finish before the parent sees it under way.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const PlaceResult r = move_into_place(real_fs(), here / "big.bin", there / "big.bin",
                                            Replace::no);
      ::_exit(r.done() ? 0 : 1);
    }
    bool killed = false;
    int status = 0;
    for (;;) {
      // The parent busy-polls the child's descriptors. The first one open inside `there` means a
      // copy has begun, and SIGKILL stops the child in the middle of it.
      if (!files_open_in(std::to_string(child), there.path()).empty()) {
        ::kill(child, SIGKILL);
        killed = true;
        break;
      }
      // WNOHANG lets the loop notice a child that finished before any descriptor was seen.
      if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    if (killed) ::waitpid(child, &status, 0);
    // Whatever the kill left, any entry at the destination must carry the final name and the whole
    // content.
    for (const std::string& name : names_in(there.path())) {
      EXPECT_EQ(name, "big.bin");
      EXPECT_TRUE(read_file(there / name) == content) << name << " is not the whole file";
    }
    if (killed) {
      EXPECT_TRUE(WIFSIGNALED(status));
      // The source may no longer be there, but if it is, it is unchanged.
      if (exists(here / "big.bin")) {
        EXPECT_TRUE(read_file(here / "big.bin") == content);
      }
      return;
    }
    // The copy ended before it could be stopped: once more.
    std::filesystem::remove(there / "big.bin");
    write_file(here / "big.bin", content);
  }
  FAIL() << "every copy ended before the kill";
}

TEST(FilesIdentical, ComparesRegularFilesByContent) {
  TempDir dir;
  // The two large files differ only in their last byte, so a comparison that stopped early would
  // call them equal.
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
      {"small_a", "small_b", true}, {"small_a", "small_c", false}, {"small_a", "short", false},
      {"big_a", "big_b", true},     {"big_a", "big_last", false},  {"empty_a", "empty_b", true},
      {"empty_a", "fifo", false},   {"fifo", "fifo", false},       {"link", "small_b", true},
      {"folder", "folder", false},  {"missing", "small_a", false}, {"small_a", "missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_identical(dir / c.a, dir / c.b, real_fs()), c.identical) << c.a << " " << c.b;
  }
}

// A counter is inserted between stem and extension, counting from 1 until a name has no entry. A
// dangling link still counts as an entry, so "b_1.txt" is skipped. The given name itself is never
// returned: "photo.jpg" becomes "photo_1.jpg" even though no "photo.jpg" exists.
TEST(FreeName, FirstCandidateThatNamesNoEntry) {
  TempDir dir;
  write_file(dir / "a_1.jpg", "");
  ASSERT_EQ(::symlink("/nonexistent", (dir / "b_1.txt").c_str()), 0);  // dangling: still taken
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a.jpg", "a_2.jpg"},
      {"b.txt", "b_2.txt"},
      {"photo.jpg", "photo_1.jpg"},
      {"archive.tar.gz", "archive.tar_1.gz"},
      {".bashrc", ".bashrc_1"},
      {"README", "README_1"},
      {"a.", "a_1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_name(real_fs(), dir.path(), c.name), dir / c.expected) << c.name;
  }
}

// With Replace::no, both the move and the copy report name_taken and touch neither file. With
// Replace::yes on one file system, the move is a plain rename.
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

TEST(RealFs, RenameNoReplace) {
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  // The existing "b" makes it fail with EEXIST, with both files left in place.
  EXPECT_EQ(real_fs().rename_noreplace(dir / "a", dir / "b").code(), EEXIST);
  EXPECT_EQ(real_fs().rename_noreplace(dir / "a", dir / "c").code(), 0);
  EXPECT_EQ(read_file(dir / "c"), "a");
}

// A copy (forced by a failed rename, as across file systems) keeps mode and times, removes the
// source and leaves no temporary file.
TEST(PlaceFile, CopyFallbackKeepsModeAndTime) {
  TempDir dir;
  write_file(dir / "src", "content");
  ::chmod((dir / "src").c_str(), 0640);
  // atime 1000 and mtime 1700000000.123456789. Only the mtime is checked below, down to the
  // nanosecond.
  const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
  FaultFs fs;
  // EXDEV on the rename of src is what a rename across file systems returns, which pushes the move
  // onto the copy path.
  fs.fail(FaultFs::Op::rename_noreplace, EXDEV,
          [&](const std::string& p) { return p == dir / "src"; });
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::no);
  EXPECT_EQ(r.kind, PlaceResult::Kind::copied);
  // Only "dst" is left, so the source was removed and no temporary name stayed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(dir / "dst"), "content");
}

TEST(PlaceFile, FailedCopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  FaultFs fs;
  // With Replace::yes the move tries rename_replace, so that is the call failed here. The copy
  // then fails too, with ENOSPC.
  fs.fail(FaultFs::Op::rename_replace, EXDEV,
          [&](const std::string& p) { return p == dir / "src"; });
  fs.fail(FaultFs::Op::copy_file, ENOSPC);
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::yes);
  // The copy's errno is carried in r.failure, and both files keep their old content.
  EXPECT_EQ(r.kind, PlaceResult::Kind::copy_failed);
  EXPECT_EQ(r.failure.code(), ENOSPC);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  EXPECT_EQ(read_file(dir / "src"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(PlaceFile, FailedSourceRemovalLeavesBoth) {
  TempDir dir;
  write_file(dir / "src", "x");
  FaultFs fs;
  fs.fail(FaultFs::Op::rename_noreplace, EXDEV,
          [&](const std::string& p) { return p == dir / "src"; });
  // The copy succeeds but removing the source fails. The result is remove_failed with both names
  // present: the file exists twice rather than not at all.
  fs.fail(FaultFs::Op::remove, EACCES, [&](const std::string& p) { return p == dir / "src"; });
  const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", Replace::no);
  EXPECT_EQ(r.kind, PlaceResult::Kind::remove_failed);
  EXPECT_EQ(r.failure.code(), EACCES);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(PlaceFile, AcrossFileSystems) {
  // Here the rename really fails across devices, with no FaultFs involved.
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

  // The name check happens even across file systems: "taken" keeps its content and "b" stays where
  // it was.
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
  const PlaceResult r = move_into_place(real_fs(), here / "folder", there / "folder", Replace::no);
  // The rename fails across devices, and the copy refuses a directory with EISDIR, so the folder
  // stays where it was and nothing appears at the destination.
  EXPECT_EQ(r.kind, PlaceResult::Kind::copy_failed);
  EXPECT_EQ(r.failure.code(), EISDIR);
  EXPECT_TRUE(exists(here / "folder"));
  EXPECT_EQ(names_in(there.path()), (std::vector<std::string>{"a", "taken"}));
}

TEST(RealFs, CreateDirectories) {
  TempDir dir;
  write_file(dir / "file", "");
  Fs& fs = real_fs();
  EXPECT_EQ(fs.create_directories(dir / "x/y/z").code(), 0);
  // Creating a tree that already exists succeeds, with or without a trailing slash.
  EXPECT_EQ(fs.create_directories(dir / "x/y/z").code(), 0);
  EXPECT_EQ(fs.create_directories(dir / "x/y/z/").code(), 0);
  // An empty path gives ENOENT, a regular file in the way gives EEXIST, and a file used as a
  // parent component gives ENOTDIR.
  EXPECT_EQ(fs.create_directories("").code(), ENOENT);
  EXPECT_EQ(fs.create_directories(dir / "file").code(), EEXIST);
  EXPECT_EQ(fs.create_directories(dir / "file/sub").code(), ENOTDIR);
}

TEST(RealFs, CopyRefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "folder").c_str(), 0700);
  // Each refusal comes before a destination is created, as the final listing shows.
  EXPECT_EQ(real_fs().copy_file(dir / "fifo", dir / "a").code(), EINVAL);
  EXPECT_EQ(real_fs().copy_file(dir / "folder", dir / "b").code(), EISDIR);
  EXPECT_EQ(real_fs().copy_file(dir / "missing", dir / "c").code(), ENOENT);
  write_file(dir / "d", "d");
  write_file(dir / "e", "e");
  EXPECT_EQ(real_fs().copy_file(dir / "d", dir / "e").code(), EEXIST);
  EXPECT_EQ(read_file(dir / "e"), "e");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "e", "fifo", "folder"}));
}

TEST(RealFs, ReplaceAndAppend) {
  TempDir dir;
  const std::string log = dir / "log";
  EXPECT_EQ(real_fs().append_file(log, "a\n").code(), 0);
  EXPECT_EQ(real_fs().append_file(log, "b\n").code(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // append_file creates a missing file with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(real_fs().replace_file(log, "c\n").code(), 0);
  std::string content;
  EXPECT_EQ(real_fs().read_file(log, content, 1 << 20).code(), 0);
  EXPECT_EQ(content, "c\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"log"}));
  // A missing parent folder gives ENOENT, and nothing is created.
  EXPECT_EQ(real_fs().replace_file(dir / "missing/log", "x").code(), ENOENT);

  // A range of another open file as the new content; a source shorter than the range changes
  // nothing.
  write_file(dir / "source", "0123456789\n");
  const int source = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  ::chmod(log.c_str(), 0640);
  // The source has 11 bytes, so offset 4 with length 7 takes bytes 4 to 10, "456789\n". Length 8
  // would reach past the end, so EIO is returned and the log keeps its content.
  EXPECT_EQ(real_fs().replace_file_from(log, source, 4, 7).code(), 0);
  EXPECT_EQ(read_file(log), "456789\n");
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The rewrite keeps the mode that the file already had, 0640 here, rather than the 0600 used on
  // creation.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(real_fs().replace_file_from(log, source, 4, 8).code(), EIO);
  EXPECT_EQ(read_file(log), "456789\n");
  // Length 0 empties the file.
  EXPECT_EQ(real_fs().replace_file_from(log, source, 0, 0).code(), 0);
  EXPECT_EQ(read_file(log), "");
  ::close(source);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"log", "source"}));
}

TEST(RealFs, ParentFolderAndTemporaryNames) {
  EXPECT_EQ(parent_folder("a/b/c"), "a/b");
  // Trailing slashes are dropped before the parent is taken: "a/b//" gives "a". A bare name gives
  // ".", and repeated leading slashes give "/".
  EXPECT_EQ(parent_folder("a/b//"), "a");
  EXPECT_EQ(parent_folder("c"), ".");
  EXPECT_EQ(parent_folder("/c"), "/");
  EXPECT_EQ(parent_folder("//c"), "/");
  // Two calls give different names, and is_temporary_name recognizes them while rejecting an
  // ordinary file name.
  const std::string t1 = temporary_name(), t2 = temporary_name();
  EXPECT_NE(t1, t2);
  EXPECT_TRUE(is_temporary_name(t1));
  EXPECT_FALSE(is_temporary_name("photo.jpg"));
}

// Runs `action` once, on a thread of its own, as soon as this process is seen writing a file
// inside `folder` that holds some but not all of `size` bytes: in the middle of a copy there.
class InTheMiddleOfACopy {
 public:
  InTheMiddleOfACopy(const std::string& folder, std::uint64_t size, std::function<void()> action)
      : m_thread([this, folder, size, action = std::move(action)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            for (const std::string& fd : files_open_in("self", folder)) {
              struct stat st {};
              if (::stat(fd.c_str(), &st) == 0 && st.st_size > 0 &&
                  static_cast<std::uint64_t>(st.st_size) < size) {
                action();
                // Set only after the action has run. acted() reads it after the join, so it sees
                // the final value.
                m_acted = true;
                return;
              }
            }
          }
        }) {}
  // Whether the action ran; waits for the thread.
  bool acted() {
    // Stopping ends the poll loop when no partial file was ever seen. Once joined, the action can
    // no longer run.
    m_thread.request_stop();
    m_thread.join();
    return m_acted;
  }

 private:
  // Declared before m_thread, so it is initialized before the thread starts and destroyed after
  // the jthread has joined.
  std::atomic<bool> m_acted{false};
  std::jthread m_thread;
};

// A source that changes while it is copied across file systems is never removed, and the copy
// never takes a name (so an overwritten destination survives): whether an editor saves a newer
// version over it or a writer adds to it where it lies.
TEST(PlaceFile, SourceChangedDuringTheCopyStaysAndTheCopyIsDiscarded) {
  if (!harbix::testing::shm_is_other_device()) GTEST_SKIP() << "/dev/shm is on the same device";
  // 16 MiB, so that the copy lasts long enough for the watcher to see it half done.
  constexpr size_t kSize = 16u << 20;
  const std::string content(kSize, 'o');
  const std::string newer(kSize, 'n');
  const struct {
    const char* name;
    bool save_over;  // else written in place
    Replace replace;
  } cases[] = {
      {"newer version saved over it", true, Replace::no},
      {"newer version saved over it, overwriting", true, Replace::yes},
      {"written where it lies", false, Replace::no},
      {"written where it lies, overwriting", false, Replace::yes},
  };
  for (const auto& c : cases) {
    TempDir here;
    TempDir there("/dev/shm");
    const std::string src = here / "doc.bin";
    const std::string dest = there / "doc.bin";
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      // The files are reset on each attempt, since a previous attempt may have moved or changed
      // them.
      write_file(src, content);
      if (c.save_over) write_file(here / "saved", newer);
      if (c.replace == Replace::yes) write_file(dest, "old");
      // Mid-copy, either a prepared newer file is renamed over the source, giving another file at
      // that name, or "more" is appended to the same file.
      InTheMiddleOfACopy race(there.path(), kSize, [&] {
        if (c.save_over) {
          ::rename((here / "saved").c_str(), src.c_str());
        } else {
          const int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
          (void)!::write(fd, "more", 4);
          ::close(fd);
        }
      });
      const PlaceResult r = move_into_place(real_fs(), src, dest, c.replace);
      if (!race.acted()) {
        // The destination is cleared and the attempt repeated.
        std::filesystem::remove(dest);  // the copy was done before it could be disturbed
        continue;
      }
      // Whenever the change came, the newer version is never lost.
      if (c.save_over) {
        EXPECT_TRUE(read_file(src) == newer) << c.name;
      }
      if (r.kind == PlaceResult::Kind::copied) {
        // The change came only once the source was taken away: the move stands.
        EXPECT_TRUE(read_file(dest) == content) << c.name;
        std::filesystem::remove(dest);
        continue;
      }
      // The change was seen. The result must be source_changed, the source must keep the change,
      // and the destination must either be gone or, when it was overwritten, hold "old" again.
      caught = true;
      EXPECT_EQ(r.kind, PlaceResult::Kind::source_changed) << c.name;
      if (!c.save_over) {
        EXPECT_TRUE(read_file(src) == content + "more") << c.name;
      }
      if (c.replace == Replace::yes) {
        EXPECT_EQ(names_in(there.path()), std::vector<std::string>{"doc.bin"}) << c.name;
        EXPECT_EQ(read_file(dest), "old") << c.name;
      } else {
        EXPECT_EQ(names_in(there.path()), std::vector<std::string>{}) << c.name;
      }
      // Only "doc.bin" remains in `here`: in the save-over cases, "saved" was renamed onto it.
      EXPECT_EQ(names_in(here.path()), std::vector<std::string>{"doc.bin"}) << c.name;
    }
    EXPECT_TRUE(caught) << c.name << ": the source never changed while it was copied";
  }
}

// The window after the copy: a newer version saved over the source between the copy's end and
// the removal keeps the source, the copy is taken away again, and a file the copy replaced comes
// back. Where the file system cannot swap names, the replacing rename still places the file.
TEST(PlaceFile, SourceReplacedAfterTheCopyStays) {
  using Kind = PlaceResult::Kind;
  // Each row gives the setup, the expected result, the names left in the folder, and what "dst"
  // holds at the end.
  const struct {
    const char* name;
    Replace replace;
    bool dest_exists;
    bool can_swap;
    bool save_over;
    PlaceResult::Kind kind;
    std::vector<std::string> left;
    const char* dest;  // what the destination holds afterwards, if it exists
  } cases[] = {
      // clang-format off
      {"new name",
       Replace::no,  false, true,  true,  Kind::source_changed, {"src"},        nullptr},
      {"overwriting",
       Replace::yes, true,  true,  true,  Kind::source_changed, {"dst", "src"}, "was here"},
      {"overwriting, nothing there",
       Replace::yes, false, true,  true,  Kind::source_changed, {"src"},        nullptr},
      {"overwriting, unchanged",
       Replace::yes, true,  true,  false, Kind::copied,         {"dst"},        "old"},
      {"overwriting without swaps, unchanged",
       Replace::yes, true,  false, false, Kind::copied,         {"dst"},        "old"},
      // clang-format on
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "src", "old");
    if (c.dest_exists) write_file(dir / "dst", "was here");
    FaultFs fs;
    // Both rename kinds fail from src, so every case takes the copy path whatever the Replace
    // value.
    fs.fail(FaultFs::Op::rename_noreplace, EXDEV,
            [&](const std::string& p) { return p == dir / "src"; });
    fs.fail(FaultFs::Op::rename_replace, EXDEV,
            [&](const std::string& p) { return p == dir / "src"; });
    // Failing the exchange with EINVAL is how FaultFs acts like a file system that cannot swap
    // names.
    if (!c.can_swap) fs.fail(FaultFs::Op::exchange, EINVAL);
    if (c.save_over)
      fs.before(FaultFs::Op::remove, [&](const std::string& p) {
        if (p == dir / "src") harbix::testing::save_over(p, "newer");
      });
    const PlaceResult r = move_into_place(fs, dir / "src", dir / "dst", c.replace);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    if (c.save_over) {
      EXPECT_EQ(read_file(dir / "src"), "newer") << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), c.left) << c.name;
    if (c.dest) {
      EXPECT_EQ(read_file(dir / "dst"), c.dest) << c.name;
    }
  }
}

// A path holding a NUL names no file: cut there by the kernel, it would name another.
TEST(RealFs, APathHoldingNulNamesNoFile) {
  TempDir dir;
  write_file(dir / "other", "other");
  // Cut at the NUL, this path would name "other". Each call below must give EINVAL instead of
  // acting on that file.
  const std::string nul = dir / "other" + std::string(1, '\0') + "/../x";
  Fs& fs = real_fs();
  FileInfo info;
  std::string content;
  const struct {
    const char* name;
    // replace_file_from is given descriptor 0 and a zero range, but the path alone has to make it
    // fail.
    std::function<Status()> call;
  } cases[] = {
      {"stat", [&] { return fs.stat(nul, info); }},
      {"lstat", [&] { return fs.lstat(nul, info); }},
      {"create_directories", [&] { return fs.create_directories(nul); }},
      {"rename_noreplace from", [&] { return fs.rename_noreplace(nul, dir / "y"); }},
      {"rename_noreplace to", [&] { return fs.rename_noreplace(dir / "other", nul); }},
      {"rename_replace", [&] { return fs.rename_replace(nul, dir / "y"); }},
      {"exchange", [&] { return fs.exchange(dir / "other", nul); }},
      {"copy_file", [&] { return fs.copy_file(nul, dir / "y"); }},
      {"copy_file to", [&] { return fs.copy_file(dir / "other", nul); }},
      {"remove", [&] { return fs.remove(nul); }},
      {"read_file", [&] { return fs.read_file(nul, content, 1 << 20); }},
      {"append_file", [&] { return fs.append_file(nul, "more"); }},
      {"replace_file", [&] { return fs.replace_file(nul, "new"); }},
      {"replace_file_from", [&] { return fs.replace_file_from(nul, 0, 0, 0); }},
  };
  // Every call is refused, and the check below confirms nothing was created or changed on disk.
  for (const auto& c : cases) EXPECT_EQ(c.call().code(), EINVAL) << c.name;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"other"});
  EXPECT_EQ(read_file(dir / "other"), "other");
}

// A removal bound to what was seen of the file takes away only that file, unchanged.
TEST(RealFs, RemoveOnlyWhatWasSeen) {
  // remove with a FileInfo removes only the file that was seen. A newer version saved over it, or
  // an append to the same file, gives kSourceChanged and leaves it in place. A file already gone
  // gives ENOENT.
  const struct {
    const char* name;
    std::function<void(const std::string&)> meanwhile;
    int expected;
    std::vector<std::string> left;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, 0, {"target"}},
      {"newer version saved over it",
       [](const std::string& f) { harbix::testing::save_over(f, "seen"); },
       kSourceChanged,
       {"f", "target"}},
      {"written where it lies",
       [](const std::string& f) { std::ofstream(f, std::ios::app) << "more"; },
       kSourceChanged,
       {"f", "target"}},
      {"gone", [](const std::string& f) { std::filesystem::remove(f); }, ENOENT, {"target"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "f", "seen");
    write_file(dir / "target", "t");
    FileInfo seen;
    ASSERT_EQ(real_fs().lstat(dir / "f", seen).code(), 0);
    c.meanwhile(dir / "f");
    EXPECT_EQ(real_fs().remove(dir / "f", &seen).code(), c.expected) << c.name;
    EXPECT_EQ(names_in(dir.path()), c.left) << c.name;
  }
  // A link is taken away itself, when the file it leads to is the one seen.
  TempDir dir;
  write_file(dir / "target", "t");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  FileInfo seen;
  // stat follows the link, so `seen` describes the target. remove still deletes the link itself
  // and leaves the target.
  ASSERT_EQ(real_fs().stat(dir / "link", seen).code(), 0);
  EXPECT_EQ(real_fs().remove(dir / "link", &seen).code(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

// What the comparison saw of the first file tells whether its path still names that file.
TEST(FilesIdentical, SaysWhichFirstFileItCompared) {
  TempDir dir;
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  FileInfo seen;
  // files_identical also fills `seen` with what it read of the first file.
  ASSERT_TRUE(files_identical(dir / "a", dir / "b", real_fs(), &seen));
  EXPECT_TRUE(still_names(real_fs(), dir / "a", seen));
  // The new file has the same content, but still_names tells which file the path names, not what
  // it holds.
  harbix::testing::save_over(dir / "a", "same");
  EXPECT_FALSE(still_names(real_fs(), dir / "a", seen)) << "another file of the same content";
}

}  // namespace
}  // namespace harbix::archive
