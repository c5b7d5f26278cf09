/*
 * Tests two sends, log_funnel_event and send_usage_report, plus the JSON text of their records.
 * The two sends post to /api/events and /api/telemetry from background jobs and only go out when
 * telemetry consent can be read from AppState and is on. The posted bodies are compared byte for
 * byte with text built from the client id file, which a permitted send creates in the data folder.
 * UsageReportTest writes archive log lines through archive::write_entry_line to drive
 * total_archived. ReportBodies checks FunnelEvent and UsageReport's to_json_text directly, with no
 * server.
 */
#include <gtest/gtest.h>

#include <set>

#include "archive/archive_log.h"
#include "archive/archive_queries.h"
#include "telemetry/client_id.h"
#include "telemetry/reports.h"
#include "telemetry_support.h"

namespace harbix::telemetry {
namespace {

using namespace testing;

// `event_json` must already be quoted JSON. The version "1.0.12" and platform "linux" are what the
// test build reports.
std::string funnel_body(const std::string& id, const std::string& event_json) {
  return R"({"client_id":")" + id + R"(","event":)" + event_json +
         R"(,"version":"1.0.12","platform":"linux"})";
}

// The request headers, names in lower case.
std::set<std::string> header_names(const harbix::testing::RecordedRequest& r) {
  // A set, so a repeated header name counts once and order does not matter; the names are
  // lowercased because HTTP header names ignore case.
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) {
    std::string n = k;
    for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    names.insert(n);
  }
  return names;
}

class FunnelEventTest : public ServiceTest {};

TEST_F(FunnelEventTest, WithoutConsentNothingIsSentReadOrMade) {
  edit(state, [](config::AppConfig& c) { c.telemetry_enabled = false; });
  // The call reports success even though consent is off and nothing is sent.
  EXPECT_TRUE(log_funnel_event(state, link, client_id, "first_archive"));
  poison(state);  // consent that cannot be read is no consent
  EXPECT_TRUE(log_funnel_event(state, link, client_id, "first_archive"));
  EXPECT_TRUE(jobs.wait_idle(5s));
  EXPECT_TRUE(server.requests().empty());
  // Neither the id file nor even the data folder is created when nothing is sent.
  EXPECT_FALSE(fs::exists(id_file()));
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(FunnelEventTest, PostsTheExactBytesWithOnlyTheJsonContentType) {
  server.route("/api/events", Route::answer(200, "{}"));
  struct Case {
    std::string event;
    std::string json;
  } cases[] = {
      {"onboarding_complete", R"("onboarding_complete")"},
      {"", R"("")"},
      {"名字 \"q\" \\ /\n\t\x01", R"("名字 \"q\" \\ /\n\t\u0001")"},
  };
  for (const auto& c : cases) EXPECT_TRUE(log_funnel_event(state, link, client_id, c.event));
  // Each send is its own job, so the three requests may arrive in any order; multisets compare
  // them regardless of order.
  ASSERT_TRUE(server.wait_for_requests(3, 5s));
  // The id file is read only after the sends: the first send created it, and all three bodies
  // carry the same id.
  const std::string id = read_file(id_file()).value();
  std::multiset<std::string> expected, got;
  for (const auto& c : cases) expected.insert(funnel_body(id, c.json));
  for (const auto& r : server.requests()) {
    got.insert(r.body);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/events");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Exactly these four header names, with nothing else such as a User-Agent.
    EXPECT_EQ(header_names(r),
              (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(FunnelEventTest, AnswersAtOnceWhateverTheServiceDoes) {
  server.route("/api/events", Route::hang());
  auto t0 = std::chrono::steady_clock::now();
  // The call returns before the hanging request has any answer; the post happens on a job.
  EXPECT_TRUE(log_funnel_event(state, link, client_id, "first_archive"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // The send itself gives up at its 5 s limit.
  EXPECT_FALSE(jobs.wait_idle(3s));
  EXPECT_TRUE(jobs.wait_idle(4s));

  // A 500 plain-text reply changes nothing for the caller: the call still returns true and the job
  // still ends.
  server.route("/api/events", Route::answer(500, "oops", "text/plain"));
  EXPECT_TRUE(log_funnel_event(state, link, client_id, "first_archive"));
  EXPECT_TRUE(server.wait_for_requests(2, 5s));
  EXPECT_TRUE(jobs.wait_idle(5s));
}

class UsageReportTest : public ServiceTest {
 protected:
  // Replaces the whole archive log with `lines`, each ended by a newline.
  void write_log(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_file(archive.log_path(), text);
  }
  archive::Archive archive{data_dir(), real_fs(), real_clock()};
  // One serialized log line for a "zone" entry of size 10, with the given id, action and reverted
  // flag.
  static std::string entry(const std::string& id, const std::string& action, bool reverted) {
    archive::ArchiveEntry e;
    e.id = id;
    e.src = "/in/" + id;
    e.dest = "/out/" + id;
    e.size = 10;
    e.action = action;
    e.source = "zone";
    e.reverted = reverted;
    return archive::write_entry_line(e);
  }
};

TEST_F(UsageReportTest, CountsEveryZoneTaskAndReadableEntry) {
  server.route("/api/telemetry", Route::answer(200, "{}"));
  {
    auto c = config::AppStateAccess::lock(state).value();
    // After this push the count is 3, so the default config has two zones. A disabled zone and a
    // duplicate are both counted.
    c->zones[1].enabled = false;
    c->zones.push_back(c->zones[0]);
    // Both tasks are counted whatever their flags, giving watch_task_count 2; the default has
    // none.
    c->watch_tasks.push_back(config::WatchTask{"t1", "/a", "/b", true, false, {}});
    c->watch_tasks.push_back(config::WatchTask{"t2", "/c", "/d", false, true, {}});
    c->theme_id = "user-17 \"x\"";
  }
  // total_archived comes out as 4: entries 1 to 4 count, including the reverted one and the
  // "dedup" one. The broken JSON, the empty line, the invalid UTF-8 and the bare {"id":"5"} object
  // add nothing.
  write_log({entry("1", "move", false), entry("2", "copy", false), entry("3", "dedup", false),
             entry("4", "move", true), "{not json", "", "\xff\xfe", R"({"id":"5"})"});
  // An existing id file is used as it stands, so the body says "stored-id".
  write_file(id_file(), "stored-id");
  send_usage_report(state, archive, link, client_id, 0ms);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/telemetry");
  EXPECT_EQ(
      r.body,
      R"({"client_id":"stored-id","version":"1.0.12","platform":"linux","watch_task_count":2,)"
      R"("zone_count":3,"total_archived":4,"theme_id":"user-17 \"x\""})");
  EXPECT_EQ(header_names(r),
            (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
}

TEST_F(UsageReportTest, EmptySettingsAndNoLogGiveZeros) {
  server.route("/api/telemetry", Route::answer(500, ""));
  edit(state, [](config::AppConfig& c) { c.zones.clear(); });
  // Failing status, no log file, no zones and no tasks still post a report with every count 0 and
  // the default theme "preset-cyan".
  send_usage_report(state, archive, link, client_id, 0ms);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const std::string id = read_file(id_file()).value();
  EXPECT_EQ(server.requests().at(0).body,
            R"({"client_id":")" + id +
                R"(","version":"1.0.12","platform":"linux","watch_task_count":0,"zone_count":0,)"
                R"("total_archived":0,"theme_id":"preset-cyan"})");
}

TEST_F(UsageReportTest, ConsentIsReadAfterTheWait) {
  server.route("/api/telemetry", Route::answer(200, "{}"));
  const auto t0 = std::chrono::steady_clock::now();
  send_usage_report(state, archive, link, client_id, 300ms);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_GE(server.requests().at(0).at - t0, 300ms);

  // Consent is switched off while this send is still waiting, and the later zero-delay send also
  // sees it off. The server count stays at 1, so consent is read after the wait.
  send_usage_report(state, archive, link, client_id, 300ms);
  edit(state,
       [](config::AppConfig& c) { c.telemetry_enabled = false; });  // switched off during the wait
  send_usage_report(state, archive, link, client_id, 0ms);
  EXPECT_TRUE(jobs.wait_idle(5s));
  EXPECT_EQ(server.requests().size(), 1u);

  edit(state, [](config::AppConfig& c) { c.telemetry_enabled = true; });
  poison(state);
  fs::remove(id_file());
  // Consent is on but the lock is poisoned, so nothing is sent and the removed id file is not made
  // again.
  send_usage_report(state, archive, link, client_id, 0ms);
  EXPECT_TRUE(jobs.wait_idle(5s));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(id_file()));
}

// The bodies as posted, byte for byte: keys in their order, the build's version and platform.
TEST(ReportBodies, ExactCompactText) {
  // Built from kReportVersion and kReportPlatform, so the expected text follows whatever the build
  // reports.
  const std::string build = std::string(R"("version":")") + std::string(kReportVersion) +
                            R"(","platform":")" + std::string(kReportPlatform) + R"(")";
  UsageReport largest;
  largest.client_id = "c";
  // The largest counts must print in full decimal: 4294967295 for the 32-bit count and
  // 18446744073709551615 for the 64-bit total.
  largest.watch_task_count = UINT32_MAX;
  largest.zone_count = 1;
  largest.total_archived = UINT64_MAX;
  largest.theme_id = "t";
  const struct Case {
    const char* what;
    std::string written;
    std::string text;
  } cases[] = {
      {"an empty event", FunnelEvent{}.to_json_text(),
       R"({"client_id":"","event":"",)" + build + "}"},
      {"an event", FunnelEvent{"id-1", "名 \"q\"\n"}.to_json_text(),
       R"({"client_id":"id-1","event":"名 \"q\"\n",)" + build + "}"},
      {"an empty report", UsageReport{}.to_json_text(),
       R"({"client_id":"",)" + build +
           R"(,"watch_task_count":0,"zone_count":0,"total_archived":0,"theme_id":""})"},
      {"the largest counts", largest.to_json_text(),
       R"({"client_id":"c",)" + build +
           R"(,"watch_task_count":4294967295,"zone_count":1,"total_archived":18446744073709551615,)"
           R"("theme_id":"t"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.text) << c.what;
}

}  // namespace
}  // namespace harbix::telemetry
