/*
 * Checks that error texts are the system message followed by "(os error N)", both for a given code
 * and for the current errno.
 */
#include "core/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace harbix {
namespace {

TEST(SystemError, MessageFollowedByOsErrorNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  errno = ENOTDIR;
  EXPECT_EQ(last_system_error_text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace harbix
