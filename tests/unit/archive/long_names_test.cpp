// Names and paths at the system's limits, filed through move_files on the real file system.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/file_ops.h"
#include "archive/move_files.h"
#include "archive_support.h"
#include "core/system_error.h"
#include "core/text.h"

namespace harbix::archive {
namespace {

using config::ClassifyStrategy;
using config::ConflictStrategy;
using harbix::testing::DataDirTest;
using harbix::testing::names_in;
using harbix::testing::read_file;
using harbix::testing::write_file;
using namespace std::chrono_literals;

class LongNames : public ::testing::Test, public DataDirTest {
 protected:
  std::string target() const { return dir() / "target"; }
  Result<MoveResult> drop(const std::string& path) {
    return move_files(m_archive, {path}, target(), ConflictStrategy::rename,
                      ClassifyStrategy::flat);
  }
  ManualClock m_clock{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 12h};
  archive::Archive m_archive{data_dir(), real_fs(), m_clock};
};

TEST_F(LongNames, NumberedNamesOfNamesAtTheLimitFit) {
  const struct {
    const char* what;
    std::string name;
    std::string first, second;  // the numbered names of the second and third drop
  } cases[] = {
      {"ascii with an extension", std::string(251, 'a') + ".pdf", std::string(249, 'a') + "_1.pdf",
       std::string(249, 'a') + "_2.pdf"},
      // 84 three-byte characters and "xyz": a cut of 2 bytes must not split the last character.
      {"chinese",
       "xyz" +
           [] {
             std::string s;
             for (int i = 0; i < 84; ++i) s += "文";
             return s;
           }(),
       "xyz" +
           [] {
             std::string s;
             for (int i = 0; i < 83; ++i) s += "文";
             return s;
           }() +
           "_1",
       "xyz" +
           [] {
             std::string s;
             for (int i = 0; i < 83; ++i) s += "文";
             return s;
           }() +
           "_2"},
      // No room for any stem: the extension is cut too.
      {"a long extension", "a." + std::string(253, 'e'), "_1." + std::string(252, 'e'),
       "_2." + std::string(252, 'e')},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.name.size(), 255u);
    const std::string folder = dir() / ("in" + std::to_string(n++));
    for (const char* content : {"first", "second", "third"}) {
      write_file(folder + "/" + c.name, content);
      const auto r = drop(folder + "/" + c.name);
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(r->failed.size(), 0u) << r->failed[0].reason;
    }
    EXPECT_EQ(read_file(target() + "/" + c.name), "first");
    EXPECT_EQ(read_file(target() + "/" + c.first), "second");
    EXPECT_EQ(read_file(target() + "/" + c.second), "third");
    for (const auto& name : {c.first, c.second}) {
      EXPECT_LE(name.size(), kMaxNameBytes);
      EXPECT_TRUE(text::is_valid_utf8(name));
    }
    std::filesystem::remove_all(target());
  }
}

// A folder chain below `base` whose full path is longer than PATH_MAX, holding the file "a.txt";
// made and removed through descriptors, since the path itself cannot be used. The path it names.
class DeepFile {
 public:
  explicit DeepFile(const std::string& base) : m_base(base) {
    int fd = ::open(base.c_str(), O_DIRECTORY | O_RDONLY);
    m_path = base;
    while (m_path.size() <= PATH_MAX) {
      ::mkdirat(fd, kPiece.c_str(), 0755);
      const int next = ::openat(fd, kPiece.c_str(), O_DIRECTORY | O_RDONLY);
      ::close(fd);
      fd = next;
      m_path += "/" + kPiece;
      ++m_depth;
    }
    const int file = ::openat(fd, "a.txt", O_CREAT | O_WRONLY, 0644);
    (void)::write(file, "x", 1);
    ::close(file);
    ::close(fd);
    m_path += "/a.txt";
  }
  ~DeepFile() {
    // Down to the deepest folder, then up, removing as we go.
    std::vector<int> fds{::open(m_base.c_str(), O_DIRECTORY | O_RDONLY)};
    for (int i = 0; i < m_depth; ++i)
      fds.push_back(::openat(fds.back(), kPiece.c_str(), O_DIRECTORY | O_RDONLY));
    ::unlinkat(fds.back(), "a.txt", 0);
    for (int i = m_depth; i > 0; --i) {
      ::close(fds[i]);
      ::unlinkat(fds[i - 1], kPiece.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }
  const std::string& path() const { return m_path; }

 private:
  inline static const std::string kPiece = std::string(200, 'd');
  std::string m_base;
  std::string m_path;
  int m_depth = 0;
};

TEST_F(LongNames, AnExistingPathOverPathMaxIsAnsweredAtOnce) {
  std::filesystem::create_directories(dir() / "deep");
  DeepFile deep(dir() / "deep");
  ASSERT_GT(deep.path().size(), static_cast<std::size_t>(PATH_MAX));
  const auto start = m_clock.monotonic();
  const auto r = drop(deep.path());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].path, deep.path());
  EXPECT_EQ(r->failed[0].reason, system_error_text(ENAMETOOLONG));
  EXPECT_EQ(m_clock.monotonic(), start);  // no wait for it to appear
}

}  // namespace
}  // namespace harbix::archive
