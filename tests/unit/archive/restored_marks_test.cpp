#include "archive/restored_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::TempDir;
using namespace std::chrono_literals;

// A place is marked under every name of its folder, for the mark's whole lifetime.
TEST(RestoredMarks, PlaceIsMarkedUnderAnyNameOfItsFolderUntilTheMarkLapses) {
  TempDir dir;
  std::filesystem::create_directories(dir / "watched/sub");
  std::filesystem::create_directories(dir / "other");
  std::filesystem::create_directory_symlink(dir / "watched", dir / "link");
  ManualClock clock;
  RestoredMarks marks(real_fs(), clock);
  marks.mark(dir / "watched/sub/a.txt");

  const std::string marked[] = {dir / "watched/sub/a.txt", dir / "link/sub/a.txt",
                                dir / "watched/./sub/a.txt", dir / "watched/sub/../sub/a.txt"};
  const std::string unmarked[] = {dir / "watched/sub/b.txt", dir / "other/a.txt",
                                  dir / "watched/a.txt", dir / "missing/a.txt",
                                  dir / "watched/sub/"};
  clock.advance(kRestoredMarkLifetime - 1ms);
  for (int look = 0; look < 2; ++look) {  // looking does not use a mark up
    for (const auto& path : marked) EXPECT_TRUE(marks.is_marked(path)) << path;
  }
  for (const auto& path : unmarked) EXPECT_FALSE(marks.is_marked(path)) << path;

  clock.advance(1ms);
  for (const auto& path : marked) EXPECT_FALSE(marks.is_marked(path)) << path;

  // A renewed mark starts its lifetime again; an unmarked place is free at once.
  marks.mark(dir / "link/sub/a.txt");
  EXPECT_TRUE(marks.is_marked(dir / "watched/sub/a.txt"));
  marks.unmark(dir / "watched/./sub/a.txt");
  EXPECT_FALSE(marks.is_marked(dir / "watched/sub/a.txt"));
}

}  // namespace
}  // namespace harbix::archive
