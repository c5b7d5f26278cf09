/*
 * Checks check_service_base against a table of candidate base URLs and whether each should be
 * accepted. By these cases, https is accepted with an optional port and a path without a trailing
 * slash. Plain http passes only for the loopback hosts shown (127.x.x.x, localhost, [::1]). User
 * info, queries, fragments, spaces, control characters, bad ports, missing hosts and other schemes
 * are refused.
 */
#include <gtest/gtest.h>

#include "net/service_base.h"

namespace harbix::net {
namespace {

TEST(ServiceBaseTest, UsableBases) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://service.example.com", true},
      {"https://service.example.com:8443", true},
      {"https://example.com/harbix", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.3.4.5", true},
      {"http://localhost:9000", true},
      {"http://[::1]:9000", true},
      {"https://[2001:db8::1]", true},
      {"https://service.example.com/", false},
      {"https://example.com/harbix/", false},
      {"http://service.example.com", false},
      {"http://10.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example.com", false},
      {"ftp://127.0.0.1", false},
      {"service.example.com", false},
      {"https://", false},
      {"https://:443", false},
      {"https://user@example.com", false},
      {"https://example.com?x=1", false},
      {"https://example.com#x", false},
      {"https://exa mple.com", false},
      {"https://example.com\n", false},
      {"https://example.com:99999999", false},
      {"https://example.com:x", false},
      {"http://[::2]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_service_base(c.url).ok(), c.ok) << c.url;
}

}  // namespace
}  // namespace harbix::net
