/*
 * Checks the updater's version parsing and ordering, and the text form given to release dates,
 * each against a table of accepted inputs and a list that must be refused.
 */
#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/version.h"

namespace harbix::updater {
namespace {

// Fields compare as numbers, so 1.0.9 precedes 1.0.12; a pre-release precedes its release, numeric
// identifiers precede alphanumeric ones, and anything after + is ignored.
TEST(VersionTest, OrderIsByNumbersNotText) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.9", "1.0.12", -1},
      {"1.0.12", "1.0.100", -1},
      {"1.0.12", "1.0.12", 0},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.0", 1},
      {"v1.0.13", "1.0.12", 1},
      {"1.0.13-beta", "1.0.13", -1},
      {"1.0.13-beta.2", "1.0.13-beta.10", -1},
      {"1.0.13-alpha", "1.0.13-beta", -1},
      {"1.0.13-1", "1.0.13-alpha", -1},
      {"1.0.13-a", "1.0.13-a.1", -1},
      {"1.0.12+build.7", "1.0.12", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result, so each pair is checked both ways.
    EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "1.0.x", "01.0.0", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1..0", " 1.0.0", "1.0.0 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(ReleaseDateTest, TheAnswersTextForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2025-06-01T14:30:15.25+08:00", "2025-06-01 14:30:15.25 +08:00:00"},
      {"2025-06-01t00:00:00.000000001-05:30", "2025-06-01 0:00:00.000000001 -05:30:00"},
      {"2024-02-29 23:59:60.1234567891z", "2024-02-29 23:59:60.123456789 +00:00:00"},
      {"0999-12-31T12:00:00-00:00", "0999-12-31 12:00:00.0 +00:00:00"},
  };
  // Fractions are kept to nine digits, lowercase t and z and a space separator are accepted,
  // second 60 passes, and -00:00 prints as +00:00.
  for (const auto& c : cases) EXPECT_EQ(format_release_date(c.in), c.out) << c.in;
  // Refused inputs include a missing offset, February 29 of 2025, hour 24, an empty fraction and
  // an offset without its colon.
  for (const char* bad :
       {"", "2025-06-01", "2025-06-01T09:05Z", "2025-06-01T09:05:00", "2025-13-01T09:05:00Z",
        "2025-02-29T09:05:00Z", "2025-06-01T24:00:00Z", "2025-06-01T09:05:00.Z",
        "2025-06-01T09:05:00+0800", "2025-06-01T09:05:00Z ", "2025/06/01T09:05:00Z"})
    EXPECT_FALSE(format_release_date(bad)) << bad;
}

}  // namespace
}  // namespace harbix::updater
