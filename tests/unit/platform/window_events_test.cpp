// The exact text of the payloads a window sends its page with the drag-and-drop and resize events.
#include "platform/window_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace harbix::platform {
namespace {

// Each payload is turned to JSON and written compactly, then compared character by character. This
// fixes the key order and the ".0" on whole-number positions. It also fixes the escaping of
// quotes, backslashes and newlines, with non-ASCII text written as is, and sizes printed as exact
// integers up to UINT64_MAX.
TEST(WindowEventPayloads, ExactCompactText) {
  const struct Case {
    const char* what;
    json::Value written;
    std::string text;
  } cases[] = {
      {"over, at the origin", DragOverPayload{}.to_json(), R"({"position":{"x":0.0,"y":0.0}})"},
      {"over, fractional and negative", DragOverPayload{{12.5, -3.0}}.to_json(),
       R"({"position":{"x":12.5,"y":-3.0}})"},
      {"a drop without paths", DropPayload{{}, {1, 2}}.to_json(),
       R"({"paths":[],"position":{"x":1.0,"y":2.0}})"},
      {"a drop with paths", DropPayload{{"/a b/c.txt", "/名\"q\"\\\n"}, {640.25, 0.1}}.to_json(),
       R"({"paths":["/a b/c.txt","/名\"q\"\\\n"],"position":{"x":640.25,"y":0.1}})"},
      {"a resize", ResizedPayload{1920, 1080}.to_json(), R"({"width":1920,"height":1080})"},
      {"the largest resize", ResizedPayload{UINT64_MAX, 0}.to_json(),
       R"({"width":18446744073709551615,"height":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write_compact(c.written), c.text) << c.what;
}

}  // namespace
}  // namespace harbix::platform
