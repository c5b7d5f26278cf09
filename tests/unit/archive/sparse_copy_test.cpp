// Copies of files with holes copy only their data, on one file system and across two: what a
// copy takes on disk is at most what its source takes, give or take a block per stretch of
// data, whoever copies (a copy of the file system, a watch task keeping the original, a move
// across file systems, undo putting a file back).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_log.h"
#include "archive/archive_queries.h"
#include "archive/filing.h"
#include "archive/move_files.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::exists;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::Tmpfs;

constexpr off_t kKiB = 1024;
constexpr off_t kMiB = 1024 * kKiB;

struct Extent {
  off_t at;
  off_t length;
};

// A file of `size` bytes holding data only in `extents` (each byte its offset's low bits, never
// zero), holes elsewhere.
void write_sparse(const std::string& path, off_t size, const std::vector<Extent>& extents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0) << path;
  for (const Extent& e : extents) {
    std::string data(static_cast<size_t>(e.length), '\0');
    for (off_t i = 0; i < e.length; ++i)
      data[static_cast<size_t>(i)] = static_cast<char>(1 + (e.at + i) % 251);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), e.at), static_cast<ssize_t>(data.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

struct Allocation {
  off_t size = 0;
  std::uint64_t bytes = 0;  // on disk
  std::uint64_t block = 0;
};

Allocation allocation(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_size, static_cast<std::uint64_t>(st.st_blocks) * 512,
          static_cast<std::uint64_t>(st.st_blksize)};
}

// The copy has the source's length and bytes, and takes no more room than the source but a
// block for each stretch of data.
void expect_copy_keeps_holes(const std::string& source, const std::string& copy, size_t stretches,
                             bool compare_whole, const std::string& what) {
  const Allocation s = allocation(source), c = allocation(copy);
  EXPECT_EQ(c.size, s.size) << what;
  EXPECT_LE(c.bytes, s.bytes + stretches * std::max<std::uint64_t>(c.block, 4096)) << what;
  if (compare_whole) {
    EXPECT_TRUE(read_file(copy) == read_file(source)) << what;
  }
}

// A second file system: a tmpfs mounted for the test, else /dev/shm where it is one.
class SecondFs {
 public:
  SecondFs() : m_tmpfs("1g") {
    if (!m_tmpfs.mounted() && harbix::testing::shm_is_other_device()) m_shm.emplace("/dev/shm");
  }
  bool usable() const { return m_tmpfs.mounted() || m_shm.has_value(); }
  std::string operator/(const std::string& name) const {
    return m_tmpfs.mounted() ? m_tmpfs / name : *m_shm / name;
  }

 private:
  Tmpfs m_tmpfs;
  std::optional<TempDir> m_shm;
};

TEST(SparseCopy, OnlyTheDataIsCopiedOnOneAndAcrossFileSystems) {
  SecondFs other;
  if (!other.usable()) GTEST_SKIP() << "no second file system";
  TempDir disk;
  const struct {
    const char* name;
    off_t size;
    std::vector<Extent> extents;
  } layouts[] = {
      {"empty", 0, {}},
      {"all hole", 2 * kMiB, {}},
      {"data at the start", 2 * kMiB, {{0, 64 * kKiB}}},
      {"data in the middle", 2 * kMiB, {{kMiB, 4 * kKiB}}},
      {"data at the end", 2 * kMiB, {{2 * kMiB - 12 * kKiB, 12 * kKiB}}},
      {"several stretches",
       4 * kMiB,
       {{0, 4 * kKiB},
        {256 * kKiB, 100 * kKiB},
        {2 * kMiB + 4 * kKiB, 8 * kKiB},
        {3 * kMiB, kMiB}}},
      {"no hole", kMiB + 5, {{0, kMiB + 5}}},
      {"a hole after an odd end", kMiB, {{0, 4 * kKiB + 7}}},
  };
  const struct {
    const char* name;
    std::string from, to;
  } places[] = {
      {"disk to disk", disk.path(), disk / "to"},
      {"disk to tmpfs", disk.path(), other / "to"},
      {"tmpfs to disk", other / "from", disk / "to"},
      {"tmpfs to tmpfs", other / "from", other / "to"},
  };
  for (const auto& p : places) {
    std::filesystem::create_directories(p.from);
    std::filesystem::create_directories(p.to);
    for (const auto& l : layouts) {
      const std::string what = std::string(p.name) + ", " + l.name;
      const std::string source = p.from + "/src.bin", copy = p.to + "/copy.bin";
      write_sparse(source, l.size, l.extents);
      ASSERT_EQ(real_fs().copy_file(source, copy).code(), 0) << what;
      expect_copy_keeps_holes(source, copy, l.extents.size(), true, what);
      std::filesystem::remove(copy);
    }
  }
}

// The copies that filing and undo make, of a file of 512 MiB with two small stretches of data.
class SparseFiling : public ::testing::Test, public DataDirTest {
 protected:
  static constexpr off_t kSize = 512 * kMiB;
  const std::vector<Extent> kData{{100 * kMiB, 4 * kKiB}, {kSize - 8 * kKiB, 8 * kKiB}};

  void SetUp() override {
    if (!m_other.usable()) GTEST_SKIP() << "no second file system";
  }
  std::string sparse(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/big.img";
    write_sparse(path, kSize, kData);
    write_sparse(dir() / "reference.img", kSize, kData);
    return path;
  }
  // The data where it was written; the rest is not read back (a lot of zeros).
  void expect_same_data(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    for (const Extent& e : kData) {
      std::string got(static_cast<size_t>(e.length), '\0');
      ASSERT_EQ(::pread(fd, got.data(), got.size(), e.at), static_cast<ssize_t>(got.size()));
      for (off_t i = 0; i < e.length; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], static_cast<char>(1 + (e.at + i) % 251)) << path;
    }
    ::close(fd);
  }
  void expect_copy(const std::string& copy, const std::string& what) {
    expect_copy_keeps_holes(dir() / "reference.img", copy, kData.size(), false, what);
    expect_same_data(copy);
  }

  SecondFs m_other;
};

TEST_F(SparseFiling, KeepOriginalCopiesOnOneAndAcrossFileSystems) {
  for (const std::string& root : {dir() / "sorted", m_other / "sorted"}) {
    const std::string path = sparse(dir() / "watched");
    // As a watch task keeping its originals files.
    const FilingPolicy policy{.target_root = root,
                              .keep_original = true,
                              .source = "watch",
                              .undecodable = UndecodableName::replaced,
                              .file_missing = {},
                              .create_folder_failed = "创建目录失败: "};
    const auto filed = file_path(archive(), policy, path);
    ASSERT_TRUE(filed.ok()) << filed.error();
    EXPECT_EQ(*filed, Filed::placed);
    expect_copy(root + "/big.img", root);
    expect_copy(path, "the original");
    std::filesystem::remove(path);
  }
}

TEST_F(SparseFiling, MoveAcrossFileSystemsAndUndoBack) {
  const std::string path = sparse(dir() / "in");
  const auto moved = move_files(archive(), {path}, m_other / "zone", std::nullopt, std::nullopt);
  ASSERT_TRUE(moved.ok());
  ASSERT_EQ(moved->success, std::vector<std::string>{path});
  EXPECT_FALSE(exists(path));
  expect_copy(m_other / "zone/big.img", "moved");

  const auto entries = read_archive_entries(log_path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, static_cast<std::uint64_t>(kSize));
  ASSERT_TRUE(undo_archive(archive(), entries[0].id).ok());
  EXPECT_FALSE(exists(m_other / "zone/big.img"));
  expect_copy(path, "put back");
}

}  // namespace
}  // namespace harbix::archive
