// The events a window sends its page in one script call: their text, their order, and the
// payload-less repeats left out.
#include "platform/event_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace harbix::platform {
namespace {

TEST(EventBatch, MessageTextAndTheBatchesOfOneAndOfSeveral) {
  EXPECT_EQ(event_message("a", ""), R"({"kind":"event","event":"a","payload":null})");
  EXPECT_EQ(event_message("名\"q\"", R"({"x":1})"),
            R"({"kind":"event","event":"名\"q\"","payload":{"x":1}})");

  EventBatch batch;
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take(), "");
  ASSERT_TRUE(batch.add("one", "null"));
  EXPECT_EQ(batch.take(), event_message("one", "null"));
  EXPECT_TRUE(batch.empty());

  ASSERT_TRUE(batch.add("p", "1"));
  ASSERT_TRUE(batch.add("q", "[2]"));
  const std::string text = batch.take();
  EXPECT_EQ(text, "[" + event_message("p", "1") + "," + event_message("q", "[2]") + "]");
  EXPECT_TRUE(json::parse(text));
  EXPECT_TRUE(batch.empty());
}

TEST(EventBatch, OnlyAPayloadLessEventRightBehindTheSameOneIsLeftOut) {
  using Event = std::pair<const char*, const char*>;  // name, payload
  const struct Case {
    const char* what;
    std::vector<Event> added;
    std::vector<Event> sent;
  } cases[] = {
      {"a burst of filings is one", {{"f", "null"}, {"f", "null"}, {"f", ""}}, {{"f", "null"}}},
      {"another event between keeps both",
       {{"f", "null"}, {"z", "null"}, {"f", "null"}, {"f", "null"}},
       {{"f", "null"}, {"z", "null"}, {"f", "null"}}},
      {"an event with a payload between keeps both",
       {{"f", "null"}, {"f", "3"}, {"f", "null"}},
       {{"f", "null"}, {"f", "3"}, {"f", "null"}}},
      {"the same payload twice goes twice",
       {{"d", R"(["/a"])"}, {"d", R"(["/a"])"}},
       {{"d", R"(["/a"])"}, {"d", R"(["/a"])"}}},
  };
  for (const Case& c : cases) {
    EventBatch batch;
    for (const auto& [event, payload] : c.added) batch.add(event, payload);
    EXPECT_EQ(batch.size(), c.sent.size()) << c.what;
    std::string expected;
    for (const auto& [event, payload] : c.sent) {
      expected += (expected.empty() ? "" : ",") + event_message(event, payload);
    }
    if (c.sent.size() > 1) expected = "[" + expected + "]";
    EXPECT_EQ(batch.take(), expected) << c.what;
  }
}

TEST(EventBatch, ANewBatchStartsAfresh) {
  // What the page was sent last time is not what a new batch is compared with: the first
  // filing after a batch still reaches the page.
  EventBatch batch;
  batch.add("f", "null");
  (void)batch.take();
  EXPECT_TRUE(batch.add("f", "null"));
  batch.clear();
  EXPECT_TRUE(batch.add("f", "null"));
  EXPECT_EQ(batch.size(), 1u);
}

}  // namespace
}  // namespace harbix::platform
