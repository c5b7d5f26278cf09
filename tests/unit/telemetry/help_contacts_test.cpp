/*
 * Checks that fetch_help_contacts waits its delay, asks GET /api/v1/help through a ServiceLink,
 * and copies differing contact strings from the reply into both the in-memory settings and the
 * settings file. The fixture constructor seeds known contacts and saves them, so disk and memory
 * start equal to `before`. Each test serves a canned route and runs the fetch on the shared job
 * queue. It then compares three things: the record in memory (memory), a fresh load from disk
 * (stored), and a fingerprint of the file (mark). The fetch runs as a background job, so
 * assertions come only after the queue has gone idle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/settings_file.h"
#include "telemetry/help_contacts.h"
#include "telemetry_support.h"

namespace harbix::telemetry {
namespace {

using namespace testing;

// The three help fields as one comparable value. Defaulted equality compares all three strings,
// and operator<< lets gtest print both sides of a mismatch.
struct Contacts {
  std::string qq, email, website;
  friend bool operator==(const Contacts&, const Contacts&) = default;
};
std::ostream& operator<<(std::ostream& os, const Contacts& c) {
  return os << "{" << c.qq << ", " << c.email << ", " << c.website << "}";
}

// A fingerprint of the settings file. Equality needs the same bytes, the same inode and the same
// modification time to the nanosecond, so a rewrite that leaves the bytes as they were is still
// caught when it changes the inode or the time.
struct FileMark {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const FileMark& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

class HelpContactsTest : public ServiceTest {
 protected:
  HelpContactsTest() {
    auto c = config::AppStateAccess::lock(state).value();
    c->help_qq = "111";
    c->help_email = "a@example.org";
    c->help_website = "https://a.example.org";
    EXPECT_TRUE(settings.save(*c));
  }
  Contacts memory() {
    auto c = config::AppStateAccess::lock(state).value();
    return {c->help_qq, c->help_email, c->help_website};
  }
  // Builds a separate SettingsStore on the same folder and loads it, so the result reflects what
  // is on disk, not the shared AppState record.
  Contacts stored() const {
    auto c =
        config::SettingsStore(settings.data_dir(), crypto::system_identity(), real_fs()).load();
    return {c.help_qq, c.help_email, c.help_website};
  }
  // The stat result is not checked. If the file is missing, `st` stays zeroed (inode 0) and the
  // bytes become "".
  FileMark mark() const {
    struct stat st {};
    ::stat(settings.path().c_str(), &st);
    return {read_file(settings.path()).value_or(""), st.st_ino, st.st_mtim};
  }
  // Serves `status` + `body` at the help path and runs the refresh to its end.
  void refresh(int status, const std::string& body) {
    server.route("/api/v1/help", Route::answer(status, body));
    // A zero delay sends the request at once; wait_idle then makes sure the job has applied or
    // dropped the reply before the caller asserts.
    fetch_help_contacts(state, link, 0ms);
    ASSERT_TRUE(jobs.wait_idle(10s));
  }
  const Contacts before{"111", "a@example.org", "https://a.example.org"};
};

TEST_F(HelpContactsTest, RepliesThatChangeNothingWriteNothing) {
  const FileMark untouched = mark();
  // None of these may change anything: the current values plus an unknown key, wrong value types,
  // a JSON array, a bare string, non-JSON text, a truncated object and an empty body.
  const std::string replies[] = {
      R"({"qq":"111","email":"a@example.org","website":"https://a.example.org","x":1})",
      R"({"qq":111,"email":null,"website":["https://b"],"other":"z"})",
      R"(["qq","222"])",
      R"("qq")",
      "qq=222",
      R"({"qq":"222")",
      "",
  };
  for (const auto& reply : replies) {
    refresh(200, reply);
    EXPECT_EQ(memory(), before) << reply;
    EXPECT_TRUE(mark() == untouched) << reply;
  }
  // Every reply, usable or not, came from exactly one GET, so the server saw 7 requests.
  EXPECT_EQ(server.requests().size(), std::size(replies));
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST_F(HelpContactsTest, EachDifferingStringIsStoredWhateverTheStatus) {
  const FileMark old = mark();
  // Only "website" is a string that differs; "qq" is a number and is ignored. The result is
  // `only_site`, and the file's mark changes because it was rewritten.
  refresh(200, R"({"website":"https://b.example.org","qq":7})");
  const Contacts only_site{"111", "a@example.org", "https://b.example.org"};
  EXPECT_EQ(memory(), only_site);
  EXPECT_EQ(stored(), only_site);
  EXPECT_FALSE(mark() == old);

  refresh(404, R"({"email":"","qq":" 222 ","qq":"333"})");
  const Contacts all{"333", "", "https://b.example.org"};
  EXPECT_EQ(memory(), all);
  EXPECT_EQ(stored(), all);

  // A 500 reply with escaped quotes and non-ASCII text is stored with its escapes decoded.
  refresh(500, R"({"qq":"名字 \"x\""})");
  EXPECT_EQ(stored().qq, "名字 \"x\"");
}

TEST_F(HelpContactsTest, NoReplyNoChange) {
  const FileMark untouched = mark();
  // A refused connection.
  int gone_port;
  {
    // The server is destroyed at the end of this block, so its port no longer accepts connections.
    RecordingServer gone;
    gone_port = gone.port();
  }
  ServiceLink refused{link.http, jobs, "http://127.0.0.1:" + std::to_string(gone_port)};
  fetch_help_contacts(state, refused, 0ms);
  // A reply above the 1 MiB cap.
  server.route("/api/v1/help",
               Route::answer(200, R"({"qq":")" + std::string(kMaxReply, '2') + R"("})"));
  fetch_help_contacts(state, link, 0ms);
  // One wait covers both the refused fetch and the oversized one, since both were queued on
  // `jobs`.
  ASSERT_TRUE(jobs.wait_idle(10s));
  // A certificate no authority vouches for: verification stays on.
  auto [cert, key] = harbix::testing::make_self_signed(home);
  RecordingServer tls(cert, key);
  tls.route("/api/v1/help", Route::answer(200, R"({"qq":"999"})"));
  // The self-signed certificate fails verification, so "999" never reaches memory or the file.
  ServiceLink untrusted{link.http, jobs, tls.base(true)};
  fetch_help_contacts(state, untrusted, 0ms);
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(memory(), before);
  EXPECT_TRUE(mark() == untouched);
  // A poisoned lock.
  poison(state);
  // The record is checked through stored(), which reads the file rather than the poisoned lock.
  refresh(200, R"({"qq":"222"})");
  EXPECT_EQ(stored(), before);
}

TEST_F(HelpContactsTest, QuitEndsTheWaitAndAHangingRequestAtOnce) {
  // The first fetch goes out at once and hangs; the second sits in its one-hour wait. A prompt
  // shutdown must end both, and only the first ever reaches the server.
  server.route("/api/v1/help", Route::hang());
  fetch_help_contacts(state, link, 0ms);
  fetch_help_contacts(state, link, 1h);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const auto t0 = std::chrono::steady_clock::now();
  jobs.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(memory(), before);
}

TEST_F(HelpContactsTest, WaitsBeforeItAsks) {
  server.route("/api/v1/help", Route::answer(200, "{}"));
  const auto t0 = std::chrono::steady_clock::now();
  fetch_help_contacts(state, link, 300ms);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // The request's arrival time at the server, minus `t0`, must cover the whole 300 ms delay.
  EXPECT_GE(server.requests().at(0).at - t0, 300ms);
}

}  // namespace
}  // namespace harbix::telemetry
