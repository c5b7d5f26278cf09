/*
 * Checks the pure name handling behind classification. last_component reduces a path to its final
 * name, split_name cuts that name into stem and extension, and category_of maps the result to a
 * category. classify_target_dir joins a root with date and category folders according to a
 * strategy. The date tests fix one instant with a ManualClock and change only TZ, so the same
 * reading can fall on different local days.
 */
#include "archive/classify.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::archive {
namespace {

using config::ClassifyStrategy;

// Each path goes through last_component and then category_of, so trailing separators and "."
// components are dropped before the extension is looked up. Case is folded beyond ASCII for the
// mapping, while a name that is not UTF-8 falls to the fallback category. A leading dot alone
// gives no extension (".gitignore"), but "..png" still has "png".
TEST(Classify, NamesToCategories) {
  const struct {
    const char* file;
    const char* category;
  } cases[] = {
      // clang-format off
      {"Photo.JPG", "图片"},
      {"photo.jpeg", "图片"},
      {"report.PDF", "PDF"},
      {"archive.tar.gz", "压缩包"},
      {"backup.2024.zip", "压缩包"},
      {"README", "其他"},
      {".gitignore", "其他"},
      {"name.", "其他"},
      {"..png", "图片"},
      {"setup.appimage", "安装包"},
      {"file.abcdefghi", "其他"},
      {"movie.ts", "代码"},
      {"book.azw3", "电子书"},
      {"budget.numbers", "表格"},
      {"x.torrent", "种子"},
      {"logo.sketch", "设计"},
      {"font.woff2", "字体"},
      {"a.z", "压缩包"},
      {"slides.\xE2\x84\xAA" "ey", "演示"},        // KELVIN SIGN lower-cases to k
      {"clip.M\xE2\x84\xAAV", "视频"},
      {"caf\xC3\xA9.TXT", "文本"},
      {"x.t\xC3\xA9t", "其他"},
      {"bad\xFF.png", "其他"},                      // not UTF-8
      {"/home/me/Downloads/a.MP3", "音频"},
      {"/home/me/a.png/", "图片"},                  // trailing separator
      {"/home/me/a.png/.", "图片"},
      {"/home/me/..", "其他"},                      // no last component
      {"/", "其他"},
      {"", "其他"},
      // clang-format on
  };
  for (const auto& c : cases) {
    const auto name = last_component(c.file);
    // When last_component gives nullopt, as for "/home/me/..", "/" or "", the empty name is
    // classified instead, and the table expects the fallback category for it.
    EXPECT_EQ(category_of(name ? *name : ""), c.category) << c.file;
  }
}

// Trailing slashes and "." components are skipped: "a/./" gives "a". A path whose last real
// component is ".." or which holds only "." or "/" gives nullopt rather than a name.
TEST(Classify, LastComponent) {
  const struct {
    const char* path;
    std::optional<std::string_view> name;
  } cases[] = {
      {"a", "a"},         {"/a/b", "b"},          {"/a/b//", "b"},      {"a/./", "a"},
      {"./a", "a"},       {".", std::nullopt},    {"./", std::nullopt}, {"/", std::nullopt},
      {"", std::nullopt}, {"a/..", std::nullopt}, {"..", std::nullopt}, {".bashrc", ".bashrc"},
  };
  // EXPECT_EQ compares the optionals, so an unexpected nullopt and a wrong name both fail here.
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.name) << c.path;
}

// The cut is at the last dot, unless that dot begins the name. "a." has an empty extension, which
// differs from none, and "..a" gives stem "." and extension "a".
TEST(Classify, SplitName) {
  const struct {
    const char* name;
    const char* stem;
    std::optional<std::string_view> ext;
  } cases[] = {
      {"photo.jpg", "photo", "jpg"},
      {"archive.tar.gz", "archive.tar", "gz"},
      {".bashrc", ".bashrc", std::nullopt},
      {"README", "README", std::nullopt},
      {"a.", "a", ""},
      {"..a", ".", "a"},
  };
  for (const auto& c : cases) {
    const NameParts p = split_name(c.name);
    EXPECT_EQ(p.stem, c.stem) << c.name;
    EXPECT_EQ(p.extension, c.ext) << c.name;
  }
}

// classify_target_dir calls tzset itself, so setting TZ is enough.
using harbix::testing::ScopedEnv;

// The root is joined with a date folder and then the category. A trailing slash in the root is not
// doubled: "/in/" gives "/in/2024-03-05/…". flat returns the root unchanged, and an empty root
// yields a bare relative category folder.
TEST(Classify, StrategiesUseTheLocalDateOfOneReading) {
  // 2024-03-04T16:30:00Z: still the 4th in UTC, already the 5th at UTC+8.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 4} +
                    std::chrono::hours{16} + std::chrono::minutes{30});
  const struct {
    const char* tz;
    ClassifyStrategy strategy;
    const char* root;
    const char* expected;
  } cases[] = {
      {"UTC0", ClassifyStrategy::flat, "/in", "/in"},
      {"UTC0", ClassifyStrategy::date_full, "/in", "/in/2024-03-04"},
      {"UTC0", ClassifyStrategy::date_month, "/in", "/in/2024-03"},
      {"UTC0", ClassifyStrategy::category_only, "/in", "/in/图片"},
      {"UTC0", ClassifyStrategy::date_category, "/in", "/in/2024-03-04/图片"},
      {"CST-8", ClassifyStrategy::date_full, "/in", "/in/2024-03-05"},
      {"CST-8", ClassifyStrategy::date_category, "/in/", "/in/2024-03-05/图片"},
      {"CST-8", ClassifyStrategy::flat, "/in/", "/in/"},
      {"EST5", ClassifyStrategy::date_month, "rel", "rel/2024-03"},
      {"CST-8", ClassifyStrategy::category_only, "", "图片"},
  };
  for (const auto& c : cases) {
    // ScopedEnv sets TZ for this iteration only and restores it when the iteration ends, so each
    // case sees just its own zone.
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(classify_target_dir(c.root, "/nowhere/a.png", c.strategy, clock), c.expected)
        << c.tz << " " << c.root;
  }
}

// 86399 seconds after midnight is 23:59:59 on 31 December, so eight hours ahead the day, month and
// year all roll over.
TEST(Classify, MonthBoundaryFollowsTheZone) {
  // 2024-12-31T23:59:59Z is 2025-01-01 at UTC+8.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} +
                    std::chrono::seconds{86399});
  {
    // The inner scope restores TZ before the second ScopedEnv sets CST-8.
    ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(classify_target_dir("/t", "x.zip", ClassifyStrategy::date_month, clock),
              "/t/2024-12");
  }
  ScopedEnv tz("TZ", "CST-8");
  EXPECT_EQ(classify_target_dir("/t", "x.zip", ClassifyStrategy::date_month, clock), "/t/2025-01");
}

}  // namespace
}  // namespace harbix::archive
