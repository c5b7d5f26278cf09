// move_files across file systems: the copies of one call are made durable together, named, and
// only then are their sources removed and their filings recorded; whatever stops it, every file
// is whole at its source or its target.
#include <algorithm>
#include <array>
#include <functional>
#include <dirent.h>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_queries.h"
#include "archive/filing.h"
#include "archive/move_files.h"
#include "core/system_error.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::exists;
using harbix::testing::FaultFs;
using harbix::testing::names_in;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::Tmpfs;
using harbix::testing::write_file;

class MoveAcross : public ::testing::Test, public DataDirTest {
 protected:
  std::string target() const { return dir() / "target"; }
  std::vector<ArchiveEntry> log() const { return read_archive_entries(log_path()); }
};

// 600 small files from a tmpfs to the disk: three batches, each made durable by one sync of the
// target's file system and one of its folder; one rename tells the call that the two file
// systems differ, and every later file is copied at once. The filings are recorded in the
// order of the request.
TEST_F(MoveAcross, OneDurabilityPointPerBatch) {
  Tmpfs other("64m");
  if (!other.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  constexpr size_t kFiles = 600;
  static_assert(kFiles > 2 * FilingRun::kBatchFiles && kFiles <= 3 * FilingRun::kBatchFiles);
  std::vector<std::string> files;
  for (size_t i = 0; i < kFiles; ++i) {
    files.push_back(other / ("in/f" + std::to_string(i) + ".txt"));
    write_file(files.back(), "content " + std::to_string(i));
  }
  FaultFs fs;
  Archive counted(data_dir(), fs, real_clock());
  const auto r = move_files(counted, files, target(), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, files);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(fs.calls(FaultFs::Op::sync_file_system), 3);
  EXPECT_EQ(fs.calls(FaultFs::Op::sync_folder), 3);
  EXPECT_EQ(fs.calls(FaultFs::Op::sync_file), 0);
  EXPECT_EQ(fs.calls(FaultFs::Op::rename_noreplace), 1);
  EXPECT_EQ(fs.calls(FaultFs::Op::copy_file), static_cast<int>(kFiles));
  EXPECT_EQ(names_in(other / "in"), std::vector<std::string>{});
  const auto entries = log();
  ASSERT_EQ(entries.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(entries[i].src, files[i]);
    EXPECT_EQ(entries[i].dest, target() + "/f" + std::to_string(i) + ".txt");
    EXPECT_EQ(entries[i].size, ("content " + std::to_string(i)).size());
    EXPECT_EQ(read_file(entries[i].dest), "content " + std::to_string(i));
  }

  // Large files are written out as soon as they are copied and flushed alone: the sync of a
  // whole file system would wait for whatever else is written there meanwhile.
  std::vector<std::string> large;
  for (int i = 0; i < 3; ++i) {
    large.push_back(other / ("in/large" + std::to_string(i) + ".bin"));
    write_file(large.back(), std::string(FilingRun::kFlushAloneBytes, static_cast<char>('x' + i)));
  }
  FaultFs large_fs;
  Archive large_archive(data_dir(), large_fs, real_clock());
  const auto moved = move_files(large_archive, large, target(), std::nullopt, std::nullopt);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->success, large);
  EXPECT_EQ(large_fs.calls(FaultFs::Op::sync_file_system), 0);
  EXPECT_EQ(large_fs.calls(FaultFs::Op::start_write_back), 3);
  EXPECT_EQ(large_fs.calls(FaultFs::Op::sync_file), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(target() + "/large" + std::to_string(i) + ".bin"),
              std::string(FilingRun::kFlushAloneBytes, static_cast<char>('x' + i)));
  }
}

// What goes wrong at a batch's durability point fails only the files it concerns, each with
// the reason a copy or a removal gives; a file not safe at its target stays at its source, and
// only what was filed is recorded. The renames fail as they do across file systems.
TEST_F(MoveAcross, FailuresAtTheDurabilityPoint) {
  const std::string in = dir() / "in/";
  const auto eio = "复制失败: " + system_error_text(EIO);
  struct Case {
    const char* name;
    std::function<void(FaultFs&, Archive&)> arm;
    // Per file a, b, c: "" when filed, else the reason.
    std::vector<std::string> reasons;
    std::vector<std::string> at_target;
    std::vector<std::string> left;  // names left in the source folder
    // (source, destination, action) of each record, the folders left out.
    std::vector<std::array<std::string, 3>> log;
    std::string b_left_holds = "b";
  };
  const auto ends_with = [](const std::string& p, const char* tail) { return p.ends_with(tail); };
  const Case cases[] = {
      {"the file system's sync fails: each copy is flushed alone",
       [](FaultFs& fs, Archive&) { fs.fail(FaultFs::Op::sync_file_system, EIO); },
       {"", "", ""},
       {"a.txt", "b.txt", "c.txt"},
       {},
       {{"a.txt", "a.txt", "move"}, {"b.txt", "b.txt", "move"}, {"c.txt", "c.txt", "move"}}},
      {"a copy that cannot be flushed",
       [](FaultFs& fs, Archive&) {
         fs.fail(FaultFs::Op::sync_file_system, EIO);
         fs.fail(FaultFs::Op::sync_file, EIO,
                 [n = 0](const std::string&) mutable { return ++n == 2; });
       },
       {"", eio, ""},
       {"a.txt", "c.txt"},
       {"b.txt"},
       {{"a.txt", "a.txt", "move"}, {"c.txt", "c.txt", "move"}}},
      {"a name taken meanwhile by another file is decided again",
       [&](FaultFs& fs, Archive&) {
         fs.before(FaultFs::Op::name_staged, [&](const std::string& p) {
           if (ends_with(p, "/b.txt") && !exists(p)) write_file(p, "another");
         });
       },
       {"", "", ""},
       {"a.txt", "b.txt", "b_1.txt", "c.txt"},
       {},
       {{"a.txt", "a.txt", "move"}, {"b.txt", "b_1.txt", "move"}, {"c.txt", "c.txt", "move"}}},
      {"a name taken meanwhile by the same content is a duplicate",
       [&](FaultFs& fs, Archive&) {
         fs.before(FaultFs::Op::name_staged, [&](const std::string& p) {
           if (ends_with(p, "/b.txt") && !exists(p)) write_file(p, "b");
         });
       },
       {"", "", ""},
       {"a.txt", "b.txt", "c.txt"},
       {},
       {{"a.txt", "a.txt", "move"}, {"b.txt", "b.txt", "dedup"}, {"c.txt", "c.txt", "move"}}},
      {"a copy that cannot be named",
       [&](FaultFs& fs, Archive&) {
         fs.fail(FaultFs::Op::name_staged, EIO,
                 [&](const std::string& p) { return ends_with(p, "/b.txt"); });
       },
       {"", eio, ""},
       {"a.txt", "c.txt"},
       {"b.txt"},
       {{"a.txt", "a.txt", "move"}, {"c.txt", "c.txt", "move"}}},
      {"names that cannot be flushed are taken away again",
       [](FaultFs& fs, Archive&) { fs.fail(FaultFs::Op::sync_folder, EIO); },
       {eio, eio, eio},
       {},
       {"a.txt", "b.txt", "c.txt"},
       {}},
      {"a source that cannot be removed",
       [&](FaultFs& fs, Archive&) {
         fs.fail(FaultFs::Op::remove, EPERM,
                 [&](const std::string& p) { return p == in + "b.txt"; });
       },
       {"", "删除源文件失败: " + system_error_text(EPERM), ""},
       {"a.txt", "b.txt", "c.txt"},
       {"b.txt"},
       {{"a.txt", "a.txt", "move"}, {"c.txt", "c.txt", "move"}}},
      {"a newer version saved over a source after its copy",
       [&](FaultFs& fs, Archive&) {
         fs.before(FaultFs::Op::remove, [&, saved = false](const std::string& p) mutable {
           if (p != in + "b.txt" || saved) return;
           saved = true;
           harbix::testing::save_over(p, "newer");
         });
       },
       {"", "复制失败: 源文件在复制期间被修改", ""},
       {"a.txt", "c.txt"},
       {"b.txt"},
       {{"a.txt", "a.txt", "move"}, {"c.txt", "c.txt", "move"}},
       "newer"},
      {"a quit before the durability point",
       [&](FaultFs& fs, Archive& archive) {
         fs.after(FaultFs::Op::copy_file, [&](const std::string& p) {
           if (ends_with(p, "/c.txt")) archive.cancel();
         });
       },
       {"程序正在退出，未归档", "程序正在退出，未归档", "程序正在退出，未归档"},
       {},
       {"a.txt", "b.txt", "c.txt"},
       {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(target());
    std::filesystem::remove_all(in);
    std::filesystem::remove(log_path());
    std::filesystem::create_directories(target());
    for (const char* n : {"a", "b", "c"}) write_file(in + n + ".txt", n);
    FaultFs fs;
    fs.fail(FaultFs::Op::rename_noreplace, EXDEV,
            [&](const std::string& p) { return p.starts_with(in); });
    Archive filing(data_dir(), fs, real_clock());
    c.arm(fs, filing);
    const std::vector<std::string> files{in + "a.txt", in + "b.txt", in + "c.txt"};
    const auto r = move_files(filing, files, target(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name;
    size_t failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (c.reasons[i].empty()) {
        EXPECT_NE(std::find(r->success.begin(), r->success.end(), files[i]), r->success.end())
            << c.name << ": " << files[i];
        continue;
      }
      ASSERT_LT(failed, r->failed.size()) << c.name;
      EXPECT_EQ(r->failed[failed].path, files[i]) << c.name;
      EXPECT_EQ(r->failed[failed].reason, c.reasons[i]) << c.name;
      ++failed;
    }
    EXPECT_EQ(r->failed.size(), failed) << c.name;
    EXPECT_EQ(names_in(target()), c.at_target) << c.name;
    EXPECT_EQ(names_in(in), c.left) << c.name;
    for (const std::string& n : c.left)
      EXPECT_EQ(read_file(in + n), n == "b.txt" ? c.b_left_holds : n.substr(0, 1)) << c.name;
    std::vector<std::array<std::string, 3>> logged;
    for (const ArchiveEntry& e : log())
      logged.push_back({e.src.substr(in.size()), e.dest.substr(target().size() + 1), e.action});
    EXPECT_EQ(logged, c.log) << c.name;
  }
}

// The files as they lie after a move of `count` files "f{i}.txt" from `from` to `to` was stopped
// (or ran to its end): every file whole at its source or its target or both, no other name at
// the target, every record naming a file that left its source and lies whole at its target,
// and at most one file that left its source without a record.
void expect_every_file_whole(const std::string& from, const std::string& to,
                             const std::vector<ArchiveEntry>& entries, int count,
                             const std::function<std::string(int)>& content,
                             const std::string& what) {
  std::set<std::string> recorded;
  for (const ArchiveEntry& e : entries) {
    EXPECT_TRUE(recorded.insert(e.src).second) << what << ": recorded twice: " << e.src;
    EXPECT_FALSE(exists(e.src)) << what << ": recorded, yet still at its source: " << e.src;
  }
  std::set<std::string> whole_at_target;
  int unrecorded = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const bool at_source = exists(from + "/" + name), at_target = exists(to + "/" + name);
    EXPECT_TRUE(at_source || at_target) << what << ": lost " << name;
    if (at_source) {
      EXPECT_EQ(read_file(from + "/" + name), content(i)) << what << ": " << name;
    }
    if (at_target) {
      EXPECT_EQ(read_file(to + "/" + name), content(i)) << what << ": " << name;
      whole_at_target.insert(content(i));
    }
    if (!at_source && !recorded.contains(from + "/" + name)) ++unrecorded;
  }
  EXPECT_LE(unrecorded, 1) << what << ": files filed without their record";
  if (exists(to)) {
    for (const std::string& name : names_in(to))
      EXPECT_TRUE(name.starts_with("f") && name.ends_with(".txt")) << what << ": " << name;
  }
  // A source set aside for its removal at the moment of the kill keeps that name; its file is
  // whole at the target.
  for (const std::string& name : names_in(from)) {
    if (!is_temporary_name(name)) continue;
    EXPECT_TRUE(whole_at_target.contains(read_file(from + "/" + name))) << what << ": " << name;
  }
}

// A move of 2,000 files from a tmpfs to the disk, killed (SIGKILL) at moments picked at random:
// from outside, once it has got a random way (by the names made at the target, the sources
// removed or the lines recorded), and by itself just before or after a random one of its calls
// that stage, sync, name, remove or record. Whenever it is stopped, every file is whole at its
// source or its target; a move that runs to its end records every filing it answers.
TEST_F(MoveAcross, KilledAtAnyMomentEveryFileIsWhole) {
  Tmpfs other("64m");
  if (!other.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  constexpr int kFiles = 2000;
  const std::string from = other / "in";
  const auto content = [](int i) {
    return std::string(1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
  };
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(from + "/f" + std::to_string(i) + ".txt");
  const auto fresh = [&] {
    std::filesystem::remove_all(from);
    std::filesystem::remove_all(target());
    std::filesystem::remove_all(data_dir());
    for (int i = 0; i < kFiles; ++i) write_file(files[static_cast<size_t>(i)], content(i));
  };
  const auto lines_in_log = [&] {
    const std::string text = read_file(log_path());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  const auto entries_in = [](const std::string& folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
      ::closedir(d);
    }
    return n;
  };
  const std::function<int()> progress[] = {
      [&] { return entries_in(target()); },
      [&] { return kFiles - entries_in(from); },
      lines_in_log,
  };
  const char* kinds[] = {"names at the target", "sources removed", "lines recorded"};
  std::random_device seed;
  const unsigned seed_value = seed();
  std::mt19937 random(seed_value);
  SCOPED_TRACE("seed " + std::to_string(seed_value));
  // Stopped from outside: where it has got when the kill lands depends on the machine, and a
  // loaded one may let the move end first.
  for (int kind = 0; kind < 3; ++kind) {
    fresh();
    const int at = std::uniform_int_distribution<int>(1, kFiles - 1)(random);
    const std::string what = std::string("killed at ") + std::to_string(at) + " " + kinds[kind];
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Archive own(data_dir(), real_fs(), real_clock());
      const auto r = move_files(own, files, target(), std::nullopt, std::nullopt);
      ::_exit(r.ok() ? 0 : 1);
    }
    int status = 0;
    for (;;) {
      if (progress[kind]() >= at) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      if (::waitpid(child, &status, WNOHANG) == child) break;
      ::usleep(1000);
    }
    expect_every_file_whole(from, target(), log(), kFiles, content, what);
  }
  // Stopped by itself at one exact point: the n-th call of one kind, n within the calls a move
  // of 2,000 files makes of it (eight batches: eight syncs of the file system and the folder).
  const struct {
    FaultFs::Op op;
    const char* name;
    int calls;
  } points[] = {
      {FaultFs::Op::copy_file, "copy", kFiles},
      {FaultFs::Op::sync_file_system, "sync of the file system", 8},
      {FaultFs::Op::name_staged, "naming", kFiles},
      {FaultFs::Op::sync_folder, "sync of the folder", 8},
      {FaultFs::Op::remove, "removal of a source", kFiles},
      {FaultFs::Op::append_file, "record", kFiles},
  };
  for (const auto& p : points) {
    fresh();
    const int n = std::uniform_int_distribution<int>(1, p.calls)(random);
    const bool before = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    const std::string what = std::string("killed ") + (before ? "before" : "after") + " " + p.name +
                             " " + std::to_string(n);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultFs fs;
      int seen = 0;
      const auto die = [&](const std::string&) {
        if (++seen == n) ::kill(::getpid(), SIGKILL);
      };
      if (before) fs.before(p.op, die);
      else fs.after(p.op, die);
      Archive own(data_dir(), fs, real_clock());
      const auto r = move_files(own, files, target(), std::nullopt, std::nullopt);
      ::_exit(r.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
    expect_every_file_whole(from, target(), log(), kFiles, content, what);
  }

  fresh();
  const auto r = move_files(archive(), files, target(), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, files);
  std::set<std::string> recorded;
  for (const ArchiveEntry& e : log()) recorded.insert(e.src);
  EXPECT_EQ(recorded, std::set<std::string>(files.begin(), files.end()));
  expect_every_file_whole(from, target(), log(), kFiles, content, "run to its end");
}

}  // namespace
}  // namespace harbix::archive
