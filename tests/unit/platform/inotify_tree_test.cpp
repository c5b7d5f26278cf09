// The inotify tree without inotify: real folders, a watch table that hands out descriptors by
// inode as the kernel does, and events made up by the test after it changed the folders.
#include "platform/inotify_tree.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/system_error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace harbix::platform {
namespace {

using harbix::testing::TempDir;
using harbix::testing::write_file;
using namespace std::chrono_literals;

class FakeWatchTable final : public WatchTable {
 public:
  int add_watch(const std::string& dir, bool follow) override {
    struct stat st {};
    if ((follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    const auto inode = std::make_pair(st.st_dev, st.st_ino);
    if (auto it = m_wd_of_inode.find(inode); it != m_wd_of_inode.end()) return it->second;
    if (m_wd_of_inode.size() >= m_limit) return -ENOSPC;
    m_wd_of_inode.emplace(inode, m_next);
    return m_next++;
  }
  void remove_watch(int wd) override {
    removed.insert(wd);
    std::erase_if(m_wd_of_inode, [&](const auto& entry) { return entry.second == wd; });
  }
  void list(const std::string& dir, bool follow,
            const std::function<void(std::string path, bool is_dir)>& fn) override {
    list_folder(dir, follow, fn);
  }
  // Entries in `aged` were last changed an hour before they were.
  std::optional<Look> look(const std::string& path, bool follow) override {
    auto found = WatchTable::look(path, follow);
    if (found && aged.count(path)) found->ctime_ns -= 3'600'000'000'000;
    return found;
  }
  std::set<std::string> aged;

  void set_limit(std::size_t limit) { m_limit = limit; }
  // The descriptor that watches `dir` now, or -1.
  int watching(const std::string& dir) const {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return -1;
    const auto it = m_wd_of_inode.find(std::make_pair(st.st_dev, st.st_ino));
    return it == m_wd_of_inode.end() ? -1 : it->second;
  }
  std::set<int> removed;

 private:
  std::map<std::pair<dev_t, ino_t>, int> m_wd_of_inode;
  std::size_t m_limit = 1000;
  int m_next = 1;
};

// A change written as text, so that whole sequences compare in one assertion.
std::string describe(const TreeChange& change) {
  struct {
    std::string operator()(const WatchEvent& e) const {
      return (e.kind == WatchEventKind::create ? "folder created " : "folder renamed to ") +
             e.paths.at(0);
    }
    std::string operator()(const WatchError& e) const {
      return "error " + e.message + (e.paths.empty() ? "" : " " + e.paths[0]);
    }
    std::string operator()(const WatchFolderState& s) const {
      return (s.present ? "folder back " : "folder missing ") + s.folder;
    }
    std::string operator()(const FileCreated& c) const { return "created " + c.path; }
    std::string operator()(const FileClosed& c) const { return "closed " + c.path; }
    std::string operator()(const FileMovedIn& c) const { return "moved in " + c.path; }
    std::string operator()(const FileChanged& c) const { return "changed " + c.path; }
    std::string operator()(const FileGone& c) const { return "gone " + c.path; }
    std::string operator()(const SubtreeMoved& c) const {
      return "subtree " + c.from + " -> " + c.to;
    }
    std::string operator()(const SubtreeGone& c) const { return "subtree gone " + c.path; }
  } visitor;
  return std::visit(visitor, change);
}

class InotifyTreeTest : public ::testing::Test {
 protected:
  void add_root() {
    TreeChanges out;
    const Status status = m_tree.add_root(m_root.path().string() + "/",
                                          out);  // a trailing slash is dropped
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(out.empty());
  }

  int wd_of(const std::string& dir) {
    for (int wd = 1; wd < 100; ++wd) {
      if (m_tree.folder_of(wd) == dir) return wd;
    }
    return -1;
  }

  // Feeds one event on the folder `dir` and answers what it meant.
  std::vector<std::string> feed(const std::string& dir, std::uint32_t mask, const std::string& name,
                                std::uint32_t cookie = 0, InotifyTree::TimePoint now = {}) {
    const int wd = wd_of(dir);
    EXPECT_GE(wd, 0) << dir << " is not watched";
    return feed_wd(wd, mask, name, cookie, now);
  }

  std::vector<std::string> feed_wd(int wd, std::uint32_t mask, const std::string& name = "",
                                   std::uint32_t cookie = 0, InotifyTree::TimePoint now = {}) {
    TreeChanges out;
    m_tree.process({wd, mask, cookie, name}, now, out);
    return described(out);
  }

  static std::vector<std::string> described(const TreeChanges& out) {
    std::vector<std::string> lines;
    for (const auto& change : out) lines.push_back(describe(change));
    return lines;
  }

  TempDir m_root;
  TempDir m_outside;
  FakeWatchTable m_table;
  InotifyTree m_tree{m_table};
};

// Hidden folders are left out, as the watch tasks' rules say.
class HiddenFolderRules final : public WatchRules {
 public:
  bool leaves_out_folder(std::string_view name) const override { return name.starts_with('.'); }
};

using Lines = std::vector<std::string>;

TEST_F(InotifyTreeTest, RootWatchesEveryFolderBelowItButNoLinkInside) {
  fs::create_directories(m_root / "a/b");
  fs::create_directories(m_outside / "private");
  fs::create_directory_symlink(m_outside / "private", m_root / "link");
  add_root();
  EXPECT_EQ(m_tree.watched_count(), 3u);
  for (const std::string& dir : {m_root.path().string(), m_root / "a", m_root / "a/b"})
    EXPECT_GE(wd_of(dir), 0) << dir;
  EXPECT_LT(wd_of(m_outside / "private"), 0);
  EXPECT_LT(wd_of(m_root / "link"), 0);
}

TEST_F(InotifyTreeTest, RootThroughALinkIsFollowed) {
  fs::create_directories(m_root / "real/sub");
  fs::create_directory_symlink(m_root / "real", m_outside / "named");
  TreeChanges out;
  ASSERT_TRUE(m_tree.add_root(m_outside / "named", out).ok());
  EXPECT_EQ(m_tree.watched_count(), 2u);
  EXPECT_GE(wd_of(m_outside / "named/sub"), 0);
}

TEST_F(InotifyTreeTest, RootFailuresCarryTheSystemText) {
  fs::create_directories(m_root / "a/b/c");
  write_file(m_root / "plain", "");
  struct Case {
    std::string path;
    std::size_t limit;
    int error;
  } cases[] = {
      {m_root / "missing", 1000, ENOENT},
      {m_root / "plain", 1000, ENOTDIR},
      {m_root.path(), 2, ENOSPC},  // runs out below the root
  };
  for (const auto& c : cases) {
    FakeWatchTable table;
    table.set_limit(c.limit);
    InotifyTree tree(table);
    TreeChanges out;
    const Status status = tree.add_root(c.path, out);
    ASSERT_FALSE(status.ok()) << c.path;
    if (c.error == ENOSPC) {
      // The system's text, then which limit it is and the setting that raises it.
      EXPECT_TRUE(status.error().starts_with(system_error_text(c.error) + "；")) << status.error();
      EXPECT_NE(status.error().find("sysctl fs.inotify.max_user_watches="), std::string::npos)
          << status.error();
    } else {
      EXPECT_EQ(status.error(), system_error_text(c.error)) << c.path;
    }
    EXPECT_TRUE(out.empty()) << c.path;
  }
}

TEST_F(InotifyTreeTest, FileEventsSayWhatHappenedToTheFile) {
  fs::create_directories(m_root / "sub");
  add_root();
  write_file(m_root / "sub/f", "x");
  const std::string f = m_root / "sub/f";
  struct Case {
    std::uint32_t mask;
    std::string name;
    Lines expected;
  } cases[] = {
      {IN_CREATE, "f", {"created " + f}},
      {IN_CLOSE_WRITE, "f", {"closed " + f}},
      {IN_MOVED_TO, "f", {"moved in " + f}},
      {IN_MOVED_FROM, "f", {"gone " + f}},
      {IN_DELETE, "f", {"gone " + f}},
      {IN_DELETE | IN_ISDIR, "gone-dir", {"gone " + (m_root / "sub/gone-dir")}},
      {IN_ATTRIB, "f", {"changed " + f}},
      {IN_ATTRIB | IN_ISDIR, "dir", {}},  // a folder's mode or times concern no file
      {IN_CREATE, "", {}},                // an event about the folder itself
  };
  for (const auto& c : cases) EXPECT_EQ(feed(m_root / "sub", c.mask, c.name), c.expected) << c.mask;

  TreeChanges out;
  m_tree.process({77, IN_CREATE, 0, "f"}, {}, out);  // a descriptor the tree does not know
  EXPECT_TRUE(out.empty());
}

TEST_F(InotifyTreeTest, NewFolderIsWatchedThenLookedInto) {
  add_root();
  // Made before the tree hears of "a": the scan finds b, c and the file, and watches them.
  fs::create_directories(m_root / "a/b/c");
  write_file(m_root / "a/b/c/f.txt", "x");
  fs::create_directory_symlink(m_outside.path(), m_root / "a/link");

  EXPECT_EQ(feed(m_root.path(), IN_CREATE | IN_ISDIR, "a"),
            (Lines{"folder created " + (m_root / "a"), "folder created " + (m_root / "a/b"),
                   "folder created " + (m_root / "a/b/c"), "created " + (m_root / "a/b/c/f.txt")}));
  EXPECT_EQ(m_tree.watched_count(), 4u);
  // The events of b and c, which came while the scan was being made, report nothing again.
  EXPECT_EQ(feed(m_root / "a", IN_CREATE | IN_ISDIR, "b"), Lines{});
  EXPECT_EQ(feed(m_root / "a/b", IN_CREATE | IN_ISDIR, "c"), Lines{});
}

TEST_F(InotifyTreeTest, FolderRenamedWithinTheTreeKeepsItsWatchesUnderTheNewName) {
  fs::create_directories(m_root / "a/deep");
  fs::create_directories(m_root / "ab");  // shares the prefix, is not part of the subtree
  add_root();
  const int deep = wd_of(m_root / "a/deep");
  const int ab = wd_of(m_root / "ab");
  fs::rename(m_root / "a", m_root / "b");

  EXPECT_EQ(feed(m_root.path(), IN_MOVED_FROM | IN_ISDIR, "a", 7), Lines{});
  EXPECT_EQ(feed(m_root.path(), IN_MOVED_TO | IN_ISDIR, "b", 7),
            (Lines{"subtree " + (m_root / "a") + " -> " + (m_root / "b"),
                   "folder renamed to " + (m_root / "b")}));
  EXPECT_EQ(m_tree.folder_of(deep), m_root / "b/deep");
  EXPECT_EQ(m_tree.folder_of(ab), m_root / "ab");
  EXPECT_EQ(m_tree.watched_count(), 4u);
  EXPECT_TRUE(m_table.removed.empty());
}

// The other half of a rename may come later in the queue, after events of other folders: a
// folder moved away has left the tree only once the wait is over and no event is left unread.
TEST_F(InotifyTreeTest, FolderMovedAwayLeavesTheTreeOnceNothingUnreadCanBeItsOtherHalf) {
  fs::create_directories(m_root / "x/inner");
  fs::create_directories(m_root / "y/inner");
  fs::create_directories(m_root / "z");
  add_root();
  const std::set<int> x_wds = {wd_of(m_root / "x"), wd_of(m_root / "x/inner")};
  const int y_inner = wd_of(m_root / "y/inner");
  fs::rename(m_root / "x", m_outside / "x");
  fs::rename(m_root / "y", m_root / "z/y");
  write_file(m_root / "after", "");

  const InotifyTree::TimePoint t0{};
  EXPECT_EQ(feed(m_root.path(), IN_MOVED_FROM | IN_ISDIR, "x", 1, t0), Lines{});
  EXPECT_EQ(feed(m_root.path(), IN_MOVED_FROM | IN_ISDIR, "y", 2, t0), Lines{});
  EXPECT_EQ(m_tree.next_due(), t0 + InotifyTree::kMovePairWait);
  // Another event in between does not end the wait for either.
  EXPECT_EQ(feed(m_root.path(), IN_CREATE, "after", 0, t0), Lines{"created " + (m_root / "after")});
  TreeChanges out;
  m_tree.handle_due(t0 + InotifyTree::kMovePairWait, out, /*unread=*/true);
  EXPECT_TRUE(out.empty());
  // y's other half comes: renamed within the tree.
  EXPECT_EQ(feed(m_root / "z", IN_MOVED_TO | IN_ISDIR, "y", 2, t0 + 20ms),
            (Lines{"subtree " + (m_root / "y") + " -> " + (m_root / "z/y"),
                   "folder renamed to " + (m_root / "z/y")}));
  EXPECT_EQ(m_tree.folder_of(y_inner), m_root / "z/y/inner");
  m_tree.handle_due(t0 + InotifyTree::kMovePairWait - 1ms, out);
  EXPECT_TRUE(out.empty());
  m_tree.handle_due(t0 + InotifyTree::kMovePairWait, out);
  EXPECT_EQ(described(out), Lines{"subtree gone " + (m_root / "x")});
  EXPECT_EQ(m_table.removed, x_wds);
  EXPECT_FALSE(m_tree.next_due());
  EXPECT_EQ(m_tree.watched_count(), 4u);
}

// Files of a folder moved in came with it: each arrives now, at any depth, unless it lies in a
// folder that is left out.
TEST_F(InotifyTreeTest, FolderMovedInFromOutsideBringsEveryFileInIt) {
  HiddenFolderRules rules;
  InotifyTree tree(m_table, rules);
  TreeChanges out;
  ASSERT_TRUE(tree.add_root(m_root.path(), out).ok());
  fs::create_directories(m_outside / "album/2024/june");
  fs::create_directories(m_outside / "album/.cache");
  write_file(m_outside / "album/cover.jpg", "c");
  write_file(m_outside / "album/2024/june/a.jpg", "a");
  write_file(m_outside / "album/.cache/thumb", "t");
  fs::rename(m_outside / "album", m_root / "album");
  tree.process({m_table.watching(m_root.path()), IN_MOVED_TO | IN_ISDIR, 9, "album"}, {}, out);
  std::vector<std::string> lines = described(out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"folder renamed to " + (m_root / "album"),
                          "moved in " + (m_root / "album/2024/june/a.jpg"),
                          "moved in " + (m_root / "album/cover.jpg")}));
  EXPECT_GE(m_table.watching(m_root / "album/2024/june"), 0);
  EXPECT_LT(m_table.watching(m_root / "album/.cache"), 0);
}

// A hidden folder is not watched; renamed to a final name, it is watched and its files arrive; a
// watched folder renamed to a hidden name is watched no more.
TEST_F(InotifyTreeTest, HiddenFoldersAreLeftOutUntilRenamedToAFinalName) {
  HiddenFolderRules rules;
  InotifyTree tree(m_table, rules);
  fs::create_directories(m_root / ".git/objects");
  fs::create_directories(m_root / "done");
  TreeChanges out;
  ASSERT_TRUE(tree.add_root(m_root.path(), out).ok());
  EXPECT_EQ(tree.watched_count(), 2u) << "the root and done/";
  const int root = m_table.watching(m_root.path());

  fs::create_directories(m_root / ".~tmp~");
  write_file(m_root / ".~tmp~/part.pdf", "p");
  tree.process({root, IN_CREATE | IN_ISDIR, 0, ".~tmp~"}, {}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_LT(m_table.watching(m_root / ".~tmp~"), 0);

  fs::rename(m_root / ".~tmp~", m_root / "report");
  tree.process({root, IN_MOVED_FROM | IN_ISDIR, 4, ".~tmp~"}, {}, out);
  tree.process({root, IN_MOVED_TO | IN_ISDIR, 4, "report"}, {}, out);
  EXPECT_EQ(described(out), (Lines{"moved in " + (m_root / "report/part.pdf"),
                                   "folder renamed to " + (m_root / "report")}));
  out.clear();

  const int done = m_table.watching(m_root / "done");
  fs::rename(m_root / "done", m_root / ".done");
  tree.process({root, IN_MOVED_FROM | IN_ISDIR, 5, "done"}, {}, out);
  tree.process({root, IN_MOVED_TO | IN_ISDIR, 5, ".done"}, {}, out);
  EXPECT_EQ(described(out), Lines{"subtree gone " + (m_root / "done")});
  EXPECT_TRUE(m_table.removed.count(done));
  EXPECT_EQ(tree.watched_count(), 2u) << "the root and report/";
}

// The root deleted: it is waited for at its nearest existing parent, and a folder of its name
// made there is watched with every file in it. Renamed away and back, the same folder brings
// only what changed meanwhile.
TEST_F(InotifyTreeTest, RootThatGoesAwayIsWaitedForAtItsParentAndWatchedWhenBack) {
  const std::string parent = m_outside / "a";
  const std::string root = parent + "/b/in";
  fs::create_directories(root + "/sub");
  write_file(root + "/old.txt", "old");
  InotifyTree tree(m_table);
  TreeChanges out;
  ASSERT_TRUE(tree.add_root(root, out).ok());
  const auto at = [&](const std::string& dir) { return m_table.watching(dir); };
  const int root_wd = at(root);

  fs::remove_all(parent + "/b");
  const InotifyTree::TimePoint t0{};
  tree.process({root_wd, IN_DELETE_SELF, 0, ""}, t0, out);
  EXPECT_EQ(described(out), Lines{"folder missing " + root});
  out.clear();
  EXPECT_EQ(tree.watched_count(), 0u);
  ASSERT_GE(at(parent), 0) << "waits at the nearest parent that exists";
  tree.process({root_wd, IN_IGNORED, 0, ""}, t0, out);
  EXPECT_TRUE(out.empty());

  // Made again one level after another: each step waits one level lower.
  fs::create_directories(parent + "/b");
  tree.process({at(parent), IN_CREATE | IN_ISDIR, 0, "b"}, t0, out);
  EXPECT_TRUE(out.empty());
  ASSERT_GE(at(parent + "/b"), 0);
  EXPECT_LT(at(parent), 0) << "no longer waited at";
  fs::create_directories(root + "/deep");
  write_file(root + "/new.txt", "new");
  write_file(root + "/deep/deeper.txt", "deeper");
  tree.process({at(parent + "/b"), IN_CREATE | IN_ISDIR, 0, "in"}, t0, out);
  std::vector<std::string> lines = described(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "folder back " + root);
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (Lines{"folder back " + root, "moved in " + root + "/deep/deeper.txt",
                          "moved in " + root + "/new.txt"}));
  out.clear();
  EXPECT_EQ(tree.watched_count(), 2u);
  EXPECT_LT(at(parent + "/b"), 0) << "no longer waited at";

  // Renamed away and back: only what changed meanwhile arrives (and what changed just before it
  // went, which may not have been reported yet).
  const int back_wd = at(root);
  write_file(root + "/recent.txt", "recent");
  for (const char* f : {"/new.txt", "/deep/deeper.txt"}) m_table.aged.insert(root + f);
  fs::rename(root, parent + "/b/away");
  tree.process({back_wd, IN_MOVE_SELF, 0, ""}, t0, out);
  EXPECT_EQ(described(out), Lines{"folder missing " + root});
  out.clear();
  write_file(parent + "/b/away/meanwhile.txt", "m");
  fs::rename(parent + "/b/away", root);
  tree.process({at(parent + "/b"), IN_MOVED_TO | IN_ISDIR, 3, "in"}, t0, out);
  lines = described(out);
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (Lines{"folder back " + root, "moved in " + root + "/meanwhile.txt",
                          "moved in " + root + "/recent.txt"}));
}

// Without any event (a file system mounted over the parent, say), a missing root is looked for
// every few seconds.
TEST_F(InotifyTreeTest, MissingRootIsLookedForAgainAfterAWhile) {
  const std::string root = m_outside / "in";
  fs::create_directories(root);
  InotifyTree tree(m_table);
  TreeChanges out;
  ASSERT_TRUE(tree.add_root(root, out).ok());
  const int wd = m_table.watching(root);
  fs::remove(root);
  const InotifyTree::TimePoint t0{};
  tree.process({wd, IN_DELETE_SELF, 0, ""}, t0, out);
  EXPECT_EQ(described(out), Lines{"folder missing " + root});
  out.clear();
  EXPECT_EQ(tree.next_due(), t0 + InotifyTree::kMissingRootLook);
  fs::create_directories(root);
  write_file(root + "/f", "f");
  tree.handle_due(t0 + InotifyTree::kMissingRootLook - 1ms, out);
  EXPECT_TRUE(out.empty());
  tree.handle_due(t0 + InotifyTree::kMissingRootLook, out);
  EXPECT_EQ(described(out), (Lines{"folder back " + root, "moved in " + root + "/f"}));
  EXPECT_FALSE(tree.next_due());
}

TEST_F(InotifyTreeTest, LostQueueReportsTheLossAndWatchesWhatWasMadeMeanwhile) {
  fs::create_directories(m_root / "old");
  add_root();
  const int old_wd = wd_of(m_root / "old");
  // While events were lost: a folder tree is made, and a watched folder renamed.
  fs::create_directories(m_root / "new/inner");
  write_file(m_root / "new/inner/f", "x");
  fs::rename(m_root / "old", m_root / "renamed");

  TreeChanges out;
  m_tree.process({-1, IN_Q_OVERFLOW, 0, ""}, {}, out);
  std::vector<std::string> described;
  for (const auto& change : out) described.push_back(describe(change));
  EXPECT_EQ(described, (Lines{"error inotify event queue overflowed",
                              "subtree " + (m_root / "old") + " -> " + (m_root / "renamed")}));
  EXPECT_GE(wd_of(m_root / "new/inner"), 0);
  EXPECT_EQ(m_tree.folder_of(old_wd), m_root / "renamed");
}

// Control files are those named "<file>.ctl".
class ControlFileRules final : public WatchRules {
 public:
  std::optional<std::string> file_held_by(std::string_view name) const override {
    if (!name.ends_with(".ctl")) return std::nullopt;
    return std::string(name.substr(0, name.size() - 4));
  }
};

// Which control files the tree knows of follows the listings and the events, through every way a
// file or its folder comes and goes; other files are not kept.
TEST_F(InotifyTreeTest, ControlFilesAreKnownFromListingsAndEvents) {
  ControlFileRules rules;
  InotifyTree tree(m_table, rules);
  const std::string root = m_root.path();
  fs::create_directories(m_root / "sub");
  write_file(m_root / "at-start.ctl", "c");
  write_file(m_root / "sub/deep.ctl", "c");
  write_file(m_root / "plain", "p");
  TreeChanges out;
  ASSERT_TRUE(tree.add_root(root, out).ok());
  const auto wd = [&](const fs::path& dir) { return m_table.watching(dir); };

  struct Step {
    std::string what;
    std::function<void()> change;  // on disk, and the events the kernel would send
    std::set<std::string> known;   // the control files known afterwards, below the root
  };
  const std::vector<Step> steps = {
      {"listed at the start", [] {}, {"at-start.ctl", "sub/deep.ctl"}},
      {"made",
       [&] {
         write_file(m_root / "new.ctl", "c");
         write_file(m_root / "new", "n");
         tree.process({wd(m_root.path()), IN_CREATE, 0, "new.ctl"}, {}, out);
         tree.process({wd(m_root.path()), IN_CREATE, 0, "new"}, {}, out);
       },
       {"at-start.ctl", "sub/deep.ctl", "new.ctl"}},
      {"deleted",
       [&] {
         fs::remove(m_root / "at-start.ctl");
         tree.process({wd(m_root.path()), IN_DELETE, 0, "at-start.ctl"}, {}, out);
       },
       {"sub/deep.ctl", "new.ctl"}},
      {"renamed over from a temporary name, then away",
       [&] {
         write_file(m_root / "sub/next.ctl", "c");
         tree.process({wd(m_root / "sub"), IN_MOVED_TO, 7, "next.ctl"}, {}, out);
         fs::rename(m_root / "new.ctl", m_outside / "new.ctl");
         tree.process({wd(m_root.path()), IN_MOVED_FROM, 8, "new.ctl"}, {}, out);
       },
       {"sub/deep.ctl", "sub/next.ctl"}},
      {"their folder renamed within the tree",
       [&] {
         fs::rename(m_root / "sub", m_root / "moved");
         tree.process({wd(m_root.path()), IN_MOVED_FROM | IN_ISDIR, 9, "sub"}, {}, out);
         tree.process({wd(m_root.path()), IN_MOVED_TO | IN_ISDIR, 9, "moved"}, {}, out);
       },
       {"moved/deep.ctl", "moved/next.ctl"}},
      {"a folder moved in from outside, and a new folder",
       [&] {
         fs::create_directories(m_outside / "in");
         write_file(m_outside / "in/got.ctl", "c");
         fs::rename(m_outside / "in", m_root / "in");
         tree.process({wd(m_root.path()), IN_MOVED_TO | IN_ISDIR, 10, "in"}, {}, out);
         fs::create_directories(m_root / "made");
         write_file(m_root / "made/early.ctl", "c");
         tree.process({wd(m_root.path()), IN_CREATE | IN_ISDIR, 0, "made"}, {}, out);
       },
       {"moved/deep.ctl", "moved/next.ctl", "in/got.ctl", "made/early.ctl"}},
      {"their folder moved away",
       [&] {
         fs::rename(m_root / "moved", m_outside / "moved");
         tree.process({wd(m_root.path()), IN_MOVED_FROM | IN_ISDIR, 11, "moved"},
                      InotifyTree::TimePoint{}, out);
         tree.handle_due(InotifyTree::TimePoint{} + 1s, out);
       },
       {"in/got.ctl", "made/early.ctl"}},
      {"lost events: listed again",
       [&] {
         fs::remove(m_root / "in/got.ctl");
         write_file(m_root / "made/late.ctl", "c");
         tree.process({-1, IN_Q_OVERFLOW, 0, ""}, {}, out);
       },
       {"made/early.ctl", "made/late.ctl"}},
  };
  for (const auto& step : steps) {
    step.change();
    std::set<std::string> known;
    for (const auto& name :
         {"at-start.ctl", "sub/deep.ctl", "new.ctl", "new", "plain", "sub/next.ctl",
          "moved/deep.ctl", "moved/next.ctl", "in/got.ctl", "made/early.ctl", "made/late.ctl"}) {
      if (tree.has_control_file(root + "/" + name)) known.insert(name);
    }
    EXPECT_EQ(known, step.known) << step.what;
  }
}

TEST_F(InotifyTreeTest, RunningOutOfWatchesBelowTheRootIsReported) {
  add_root();
  m_table.set_limit(2);
  fs::create_directories(m_root / "a/b");
  EXPECT_EQ(feed(m_root.path(), IN_CREATE | IN_ISDIR, "a"),
            (Lines{"folder created " + (m_root / "a"),
                   "error " + system_error_text(ENOSPC) + " " + (m_root / "a/b")}));
}

TEST_F(InotifyTreeTest, RemovedWatchIsForgotten) {
  fs::create_directories(m_root / "sub");
  add_root();
  const int wd = wd_of(m_root / "sub");
  TreeChanges out;
  m_tree.process({wd, IN_IGNORED, 0, ""}, {}, out);
  EXPECT_FALSE(m_tree.folder_of(wd));
  m_tree.process({wd, IN_CREATE, 0, "f"}, {}, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace harbix::platform
