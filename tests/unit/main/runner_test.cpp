// harbix-invoke as a program: JSON Lines in, answers in request order and events out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace harbix::main::testing {
namespace {

// status is -1 when the process did not exit normally; all keeps every stdout line joined, for
// failure messages.
struct RunResult {
  int status = -1;
  std::vector<std::string> answers;
  std::vector<std::string> events;
  std::string all;
  std::vector<std::string> stderr_lines;
};

class Runner : public ::testing::Test {
 protected:
  // Writes the input to a file, runs the program through the shell with HOME and XDG_DATA_HOME
  // both set to the temporary home and all three standard streams redirected to files, then reads
  // the files back. options are pasted unquoted, so one string can carry several arguments.
  RunResult run(const std::string& input, const std::string& options = "") {
    const auto in = m_home.path() / "in.jsonl";
    const auto out = m_home.path() / "out.jsonl";
    const auto err = m_home.path() / "err.txt";
    std::ofstream(in) << input;
    const std::string command = "XDG_DATA_HOME='" + m_home.path().string() + "' HOME='" +
                                m_home.path().string() + "' '" HARBIX_INVOKE_PATH "' " + options +
                                " < '" + in.string() + "' > '" + out.string() + "' 2> '" +
                                err.string() + "'";
    RunResult r;
    const int status = std::system(command.c_str());
    // A process ended by a signal is not WIFEXITED, so it reports -1 rather than a code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(out);
    std::string line;
    // A line starting with {"event": counts as an event; every other line, error answers included,
    // counts as an answer.
    while (std::getline(file, line)) {
      r.all += line + "\n";
      (line.starts_with(R"({"event":)") ? r.events : r.answers).push_back(line);
    }
    std::ifstream errors(err);
    while (std::getline(errors, line)) r.stderr_lines.push_back(line);
    return r;
  }
  // The data folder is the home's harbix folder, since XDG_DATA_HOME points at the home.
  fs::path data() const { return m_home.path() / "harbix"; }

  // The fixture is made afresh for each test, so each test starts with an empty home and no
  // settings.
  harbix::testing::TempDir m_home{fs::temp_directory_path().string()};
};

// Expected answer lines; answer_err quotes its text with json_string so the escaping matches the
// program's.
std::string answer_ok(std::string_view v) {
  return R"({"ok":true,"value":)" + std::string(v) + "}";
}
std::string answer_err(std::string_view text) {
  return R"({"ok":false,"error":)" + json_string(text) + "}";
}

// Thirteen input lines give twelve answers: the blank line gets none, while each malformed line
// still gets exactly one, in request order.
TEST_F(Runner, AnswersEveryLineInRequestOrderAndWritesEventsAsTheyCome) {
  // 1e400 does not fit a double; the expected answer takes its text from parse_arguments, so the
  // wording is not fixed here.
  const std::string overflow =
      R"({"cmd":"save_main_window_size","args":{"width":1e400,"height":1}})";
  auto r = run(R"({"cmd":"pick_folder_zh","args":{"title":"t"}})"
               "\n"
               R"({"cmd":"get_data_dir"})"
               "\n"
               R"({"cmd":"Get_Zones","args":{}})"
               "\n"
               R"({"cmd":"open_url","args":{},"extra":1})"
               "\n"
               R"({"cmd":"open_url","bytes":"aHR0cHM6Ly94LnRlc3Q="})"
               "\n"
               R"({"cmd":"get_data_dir","bytes":"aGk="})"
               "\n\n" +
               overflow +
               "\n"
               "not json\n"
               R"({"args":{}})"
               "\n"
               R"({"cmd":"set_kivel_idle_opacity","args":{"opacity":0.05}})"
               "\n"
               R"({"cmd":"get_kivel_idle_opacity","args":{}})"
               "\n"
               R"({"cmd":"log_funnel_event"})");
  ASSERT_EQ(r.status, 0) << r.all;
  const std::string dir = json_string(data().string());
  // Command names are case-sensitive, an extra top-level key is not rejected, a bytes payload is
  // ignored by a command without arguments, and an opacity of 0.05 reads back as 0.2.
  EXPECT_EQ(r.answers,
            (std::vector<std::string>{
                answer_ok("null"),  // the headless dialog is cancelled
                answer_ok(dir),
                answer_err("Command Get_Zones not found"),
                answer_err("invalid args `url` for command `open_url`: command open_url missing "
                           "required key url"),
                answer_err("invalid args `url` for command `open_url`: command open_url expected "
                           "a value for key url but the IPC call used a bytes payload"),
                answer_ok(dir),
                answer_err(json::parse_arguments(overflow).error()),
                answer_err(json::parse_arguments("not json").error()),
                answer_err("a request line needs \"cmd\" as a string"),
                answer_ok("null"),
                answer_ok("0.2"),
                answer_err("invalid args `event` for command `log_funnel_event`: command "
                           "log_funnel_event missing required key event"),
            }));
  // The one event carries the value read back, 0.2, not the 0.05 that was asked for.
  EXPECT_EQ(r.events,
            (std::vector<std::string>{R"({"event":"kivel-opacity-changed","payload":0.2})"}));
  // The refused size never reached the settings.
  ASSERT_TRUE(fs::exists(data() / "config.json"));
  // The settings file exists, yet a fresh load through SettingsStore has no stored main window
  // size.
  EXPECT_FALSE(config::SettingsStore(data(), crypto::system_identity(), real_fs())
                   .load()
                   .main_window_size.has_value());
}

// Two runs share one home, so the second process reads from disk what the first one set.
TEST_F(Runner, UsesTheSettingsOfTheEnvironmentsDataFolder) {
  ASSERT_EQ(run(R"({"cmd":"set_active_theme","args":{"id":"preset-amber"}})").status, 0);
  auto r = run(R"({"cmd":"get_active_theme","args":{}})");
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].starts_with(R"({"ok":true,"value":{"id":"preset-amber")")) << r.all;
}

// With an enabled watch task running, the process still answers and exits 0 after the wait given
// by --wait-ms.
TEST_F(Runner, StopsItsWatchersAndExitsAfterWaiting) {
  fs::create_directories(m_home.path() / "in");
  const auto watched = json_string((m_home.path() / "in").string());
  const auto target = json_string((m_home.path() / "out").string());
  auto r = run(R"({"cmd":"upsert_watch_task","args":{"task":{"id":"w","watch_path":)" + watched +
                   R"(,"target_root":)" + target + R"(,"enabled":true}}})",
               "--wait-ms 20");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.answers, (std::vector<std::string>{answer_ok("null")}));
}

// A read right after a filing or an undo in the same batch sees what they did.
TEST_F(Runner, RunsEachRequestOnceTheOneBeforeIsAnswered) {
  const fs::path in = m_home.path() / "in";
  std::string files;
  // Twenty files are filed in one request; a total_count of 20 in the next answer shows the move
  // had finished before the stats ran.
  for (int i = 0; i < 20; ++i) {
    harbix::testing::write_file(in / ("f" + std::to_string(i) + ".txt"), "x");
    files += (i ? "," : "") + json_string((in / ("f" + std::to_string(i) + ".txt")).string());
  }
  const std::string target = json_string((m_home.path() / "out").string());
  auto r = run(R"({"cmd":"move_files","args":{"files":[)" + files + R"(],"target":)" + target +
               R"(,"classify":"flat"}})"
               "\n"
               R"({"cmd":"get_archive_stats"})"
               "\n"
               R"({"cmd":"get_archive_history","args":{"limit":1}})");
  ASSERT_EQ(r.status, 0) << r.all;
  ASSERT_EQ(r.answers.size(), 3u) << r.all;
  EXPECT_NE(r.answers[1].find(R"("total_count":20)"), std::string::npos) << r.answers[1];
  const auto history = json::parse(r.answers[2]);
  ASSERT_TRUE(history.ok()) << r.answers[2];
  // The newest history entry's id is undone in a second run of the program.
  const std::string id = history->find("value")->as_array().at(0).find("id")->as_string();

  r = run(R"({"cmd":"undo_archive","args":{"id":)" + json_string(id) + "}}\n" +
          R"({"cmd":"get_archive_stats"})");
  ASSERT_EQ(r.answers.size(), 2u) << r.all;
  EXPECT_EQ(r.answers[0], answer_ok("null"));
  // The one filing of twenty files counts as one reverted entry.
  EXPECT_NE(r.answers[1].find(R"("reverted_count":1)"), std::string::npos) << r.answers[1];
}

// The data folder is checked before anything is read there, as the program's start does.
TEST_F(Runner, StopsOnAnotherUsersDataFolderAndMakesALooseOnePrivate) {
  fs::create_directories(data());
  // A folder open to all is narrowed to 0700 and the run goes on, with a single notice on stderr.
  ASSERT_EQ(::chmod(data().c_str(), 0777), 0);
  auto r = run(R"({"cmd":"get_data_dir"})");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(r.answers, std::vector<std::string>{answer_ok(json_string(data().string()))});
  EXPECT_EQ(r.stderr_lines, std::vector<std::string>{"harbix: the data folder " + data().string() +
                                                     " was open to others (mode 0777); it is "
                                                     "now 0700"});
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);

  // Giving the folder to another uid needs root; otherwise the rest of the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(::chown(data().c_str(), 65534, 65534), 0);
  r = run(R"({"cmd":"get_data_dir"})");
  // A folder owned by someone else ends the run with code 1 before any request is answered.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.answers.empty()) << r.all;
  EXPECT_EQ(r.stderr_lines,
            std::vector<std::string>{"harbix: the data folder " + data().string() +
                                     " belongs to another user (uid 65534); this start ends"});
}

TEST_F(Runner, DumpsItsCommandTable) {
  // With empty input, the one output line is the command table, equal to
  // describe_command_surface(command_table()); its count and last name are pinned, so adding a
  // command shows up here.
  auto r = run("", "--dump-commands");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.answers.size(), 1u);
  auto table = json::parse(r.answers[0]);
  ASSERT_TRUE(table.ok()) << r.all;
  EXPECT_EQ(*table, describe_command_surface(command_table()));
  const auto& commands = table->find("commands")->as_array();
  EXPECT_EQ(commands.size(), 34u);
  EXPECT_EQ(commands.back().find("name")->as_string(), "log_funnel_event");
}

}  // namespace
}  // namespace harbix::main::testing
