// The exact text of the archive's answers: keys, their order, escapes and the largest counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/archive_queries.h"
#include "archive/messenger_paths.h"
#include "archive/move_files.h"
#include "core/json/json.h"

namespace harbix::archive {
namespace {

TEST(ArchiveAnswersWriting, ExactCompactText) {
  // One row per record shape, built in place so each row pairs a live value with its text.
  const struct Case {
    const char* what;
    json::Value written;
    // The exact bytes write_compact must produce, with no spaces between tokens.
    std::string text;
  } cases[] = {
      {"an empty move", MoveResult{}.to_json(), R"({"success":[],"failed":[]})"},
      {"a move with both",
       MoveResult{{"/in/a.jpg", "/in/名 \"b\"\n"}, {{"/in/c", "文件不存在"}, {"", ""}}}.to_json(),
       R"({"success":["/in/a.jpg","/in/名 \"b\"\n"],"failed":[{"path":"/in/c","reason":"文件不存在"},)"
       R"({"path":"","reason":""}]})"},
      {"a failure", MoveFailure{"C:\\x\t\x01", "😀"}.to_json(),
       R"({"path":"C:\\x\t\u0001","reason":"😀"})"},
      {"no statistics", ArchiveStats{}.to_json(),
       R"({"total_count":0,"total_bytes":0,"today_count":0,"reverted_count":0})"},
      {"the largest statistics", ArchiveStats{UINT64_MAX, UINT64_MAX - 1, 7, 1}.to_json(),
       R"({"total_count":18446744073709551615,"total_bytes":18446744073709551614,"today_count":7,)"
       R"("reverted_count":1})"},
      {"a messenger folder",
       MessengerPath{"wechat", "微信 · wxid_a", "wxid_a", "/h/a/File", true}.to_json(),
       R"({"app":"wechat","label":"微信 · wxid_a","account":"wxid_a","path":"/h/a/File","exists":true})"},
      {"an empty messenger record", MessengerPath{}.to_json(),
       R"({"app":"","label":"","account":"","path":"","exists":false})"},
  };
  // All rows share this loop, so `what` names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(json::write_compact(c.written), c.text) << c.what;
}

}  // namespace
}  // namespace harbix::archive
