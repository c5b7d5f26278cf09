// The opener's refusals need no display and launch nothing.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/app_gtk.h"

namespace harbix::platform {
namespace {

// Each case must be refused with its exact error text. The `FILE:` case shows the scheme is
// matched regardless of case and reported in lower case. A bare path and the empty string count as
// no address at all.
TEST(GioOpener, OpensOnlyWebAndMailAddresses) {
  auto opener = make_gio_opener();
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"file:///etc/passwd", "the scheme `file` is not opened"},
      {"FILE:///etc/passwd", "the scheme `file` is not opened"},
      {"javascript:alert(1)", "the scheme `javascript` is not opened"},
      {"smb://server/share", "the scheme `smb` is not opened"},
      {"/usr/bin/xterm", "not an address"},
      {"", "not an address"},
  };
  for (const auto& c : cases) {
    auto s = opener->open_url(c.url);
    ASSERT_FALSE(s.ok()) << c.url;
    EXPECT_EQ(s.error(), c.error) << c.url;
  }
}

// A real script in a temporary folder gives open_folder an existing regular file; it must refuse
// it and name the path. A path that does not exist is refused as well.
TEST(GioOpener, NeverLaunchesAFileAsAFolder) {
  const auto dir = std::filesystem::temp_directory_path() / "harbix-opener-test";
  std::filesystem::create_directories(dir);
  const auto file = dir / "run.sh";
  std::ofstream(file) << "#!/bin/sh\n";
  auto opener = make_gio_opener();
  auto s = opener->open_folder(file.string());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "not a folder: " + file.string());
  EXPECT_FALSE(opener->open_folder((dir / "missing").string()).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace harbix::platform
