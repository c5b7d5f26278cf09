/*
 * Table-driven tests of the settings and zones commands, called directly against an AppState
 * backed by a temporary data folder. Each CommandCase builds a fresh Env and may prepare it by
 * breaking the data folder or poisoning the lock. It then runs one command and checks the answer
 * or error text, the emitted events, the autostart calls, the record in memory and whether
 * config.json was written. A second test shows that a change kept in memory after a failed save
 * reaches the file with the next successful save from another writer.
 */
#include "main/commands/settings.h"

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "app_state_access.h"
#include "config/settings_file.h"
#include "core/system_error.h"
#include "main/command.h"
#include "settings_support.h"

namespace harbix::testing {
namespace {

using config::AppConfig;
using config::AppState;
using config::GeneralSettings;
using config::Zone;

// Keeps every emitted event with its payload in order, so a case can compare the exact sequence.
struct RecordingSink : platform::EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  void emit_all(std::string_view event, std::string payload_json) override {
    events.emplace_back(std::string(event), std::move(payload_json));
  }
};

// Records each enable or disable request in order. When failing is set, the call is still recorded
// but answers an error status.
struct RecordingAutostart : platform::Autostart {
  std::vector<std::string> calls;
  bool failing = false;
  Status enable() override { return record("enable"); }
  Status disable() override { return record("disable"); }
  Status record(const char* what) {
    calls.emplace_back(what);
    if (failing) return fail("autostart unavailable");
    return {};
  }
};

// Members are built in declaration order, so store exists before state is built over it from the
// sample record.
struct Env {
  explicit Env(const DataFolderTest& t) : store(t.store(crypto::system_identity())) {}
  config::SettingsStore store;
  AppState state{sample_record(), store};
  RecordingSink sink;
  RecordingAutostart autostart;
};

// Leaves the state's lock poisoned, so every command that takes it fails with the lock text.
void poison(AppState& state) { config::AppStateAccess::poison(state); }

// Copies the sample's six flags and leaves the three help texts empty. Empty help texts keep the
// stored ones, so sending this unchanged leaves the record as it was.
GeneralSettings settings_like_sample() {
  const AppConfig s = sample_record();
  // clang-format off
  return GeneralSettings{s.notify_on_success, s.auto_update,        s.auto_launch,
                         s.transparent_mode,  s.telemetry_enabled,  s.onboarding_completed,
                         "",                  "",                   ""};
  // clang-format on
}

// A body's outcome as the page gets it.
template <class T>
Result<json::Value> answered(const Result<T>& r) {
  // Errors pass through unchanged. A void success becomes JSON null, and any other value goes
  // through to_answer.
  if (!r) return fail(r.error());
  if constexpr (std::is_void_v<T>) return json::Value::null();
  else return main::to_answer(r.value());
}

// Every field except id and name is fixed, so zones differ only where a case wants them to.
Zone zone(std::string id, std::string name) {
  return Zone{std::move(id), std::move(name), "/srv/in", "blue",
              "📁",           "rename",        true,      config::ClassifyStrategy::flat};
}

using Events = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::string>;

struct CommandCase {
  const char* what;
  std::function<void(DataFolderTest&, Env&)> prepare;  // may be empty
  std::function<Result<json::Value>(Env&)> run;
  std::string answer;  // compact JSON of the answer, or the error text when `fails`
  // When true, answer holds the error text instead of JSON.
  bool fails;
  Events events;
  Calls autostart;
  // The record in memory afterwards, from the sample; empty when the lock is poisoned.
  std::function<void(AppConfig&)> change;
  bool saved;  // config.json holds the record in memory afterwards; else it does not exist
};

// Cases that break the data folder expect the failed save to answer the system text for EEXIST.
const std::string kFileExists = system_error_text(EEXIST);

std::vector<CommandCase> command_cases() {
  const auto break_save = [](DataFolderTest& t, Env&) { t.break_data_folder(); };
  const auto poisoned = [](DataFolderTest&, Env& e) { poison(e.state); };
  const auto unchanged = [](AppConfig&) {};
  std::vector<CommandCase> cases = {
      // clang-format off
      {"get_settings answers the nine keys in order", {},
       [](Env& e) { return answered(main::get_settings(e.state)); },
       R"({"notify_on_success":false,"auto_update":false,"auto_launch":false,)"
       R"("transparent_mode":true,"telemetry_enabled":false,"onboarding_completed":true,)"
       R"("help_qq":"12345","help_email":"help@example.org","help_website":"https://example.org"})",
       false, {}, {}, unchanged, false},
      {"save_settings with transparent_mode unchanged: saved, switched, no event", {},
       [](Env& e) {
         // transparent_mode keeps the sample's value, so no event is expected. auto_launch stays
         // false, so autostart is asked to disable.
         GeneralSettings g = settings_like_sample();
         g.notify_on_success = true;
         g.auto_update = true;
         g.telemetry_enabled = true;
         g.help_qq = "67890";
         g.help_email = "new@example.org";
         g.help_website = "https://new.example.org";
         // In every successful save case, launch-at-login is set to match auto_launch: here false,
         // so "disable" is recorded.
         return answered(main::save_settings(e.state, e.sink, e.autostart, g));
       },
       "null", false, {}, {"disable"},
       [](AppConfig& c) {
         c.notify_on_success = c.auto_update = c.telemetry_enabled = true;
         c.help_qq = "67890";
         c.help_email = "new@example.org";
         c.help_website = "https://new.example.org";
       },
       true},
      {"save_settings with transparent_mode changed announces the new value", {},
       [](Env& e) {
         GeneralSettings g = settings_like_sample();
         // transparent_mode goes from true to false, which emits its new value "false".
         // auto_launch true makes autostart record "enable".
         g.transparent_mode = false;
         g.auto_launch = true;
         return answered(main::save_settings(e.state, e.sink, e.autostart, g));
       },
       "null", false, {{"transparent-mode-changed", "false"}}, {"enable"},
       [](AppConfig& c) {
         c.transparent_mode = false;
         c.auto_launch = true;
       },
       true},
      {"save_settings: empty help texts keep the stored ones, blank ones are stored", {},
       [](Env& e) {
         GeneralSettings g = settings_like_sample();
         // Two spaces are not empty, so they replace the stored email. The still-empty help_qq and
         // help_website keep the sample's values.
         g.help_email = "  ";
         return answered(main::save_settings(e.state, e.sink, e.autostart, g));
       },
       "null", false, {}, {"disable"}, [](AppConfig& c) { c.help_email = "  "; }, true},
      {"save_settings without onboarding_completed stores the reader's false", {},
       [](Env& e) {
         // The reader gets only three flags. The expected record shows that the missing
         // onboarding_completed comes out false, telemetry_enabled comes out true,
         // transparent_mode keeps true so no event is emitted, and the missing help texts keep the
         // stored ones.
         const Result<GeneralSettings> g = config::read_general_settings_text(
             R"({"notify_on_success":false,"auto_update":false,"auto_launch":false})");
         EXPECT_TRUE(g.ok());
         return answered(main::save_settings(e.state, e.sink, e.autostart, *g));
       },
       "null", false, {}, {"disable"},
       [](AppConfig& c) {
         c.onboarding_completed = false;
         c.telemetry_enabled = true;
       },
       true},
      {"save_settings: a failing launch-at-login switch does not change the answer",
       [](DataFolderTest&, Env& e) { e.autostart.failing = true; },
       [](Env& e) {
         // autostart fails, but the answer is still null and the record is still saved.
         return answered(main::save_settings(e.state, e.sink, e.autostart, settings_like_sample()));
       },
       "null", false, {}, {"disable"}, unchanged, true},
      {"save_settings with a failed save: its text, change kept, no event, no switch", break_save,
       [](Env& e) {
         GeneralSettings g = settings_like_sample();
         g.transparent_mode = false;
         g.auto_launch = true;
         // The save fails after the record in memory has changed. No event is sent, autostart is
         // not called, and config.json stays absent.
         return answered(main::save_settings(e.state, e.sink, e.autostart, g));
       },
       kFileExists, true, {}, {},
       [](AppConfig& c) {
         c.transparent_mode = false;
         c.auto_launch = true;
       },
       false},
      {"get_zones answers the stored list in order", {},
       [](Env& e) { return answered(main::get_zones(e.state)); },
       json::write_compact(config::to_json(sample_record().zones)), false, {}, {}, unchanged, false},
      {"save_zones with an empty list", {},
       [](Env& e) { return answered(main::save_zones(e.state, e.sink, {})); }, "null", false,
       {{"zones-updated", "null"}}, {}, [](AppConfig& c) { c.zones.clear(); }, true},
      {"save_zones keeps two zones of the same id in the order sent", {},
       [](Env& e) {
         // Both zones share the id "z". They are stored as sent, in that order, with neither one
         // dropped.
         return answered(main::save_zones(e.state, e.sink, {zone("z", "乙"), zone("z", "甲")}));
       },
       "null", false, {{"zones-updated", "null"}}, {},
       [](AppConfig& c) { c.zones = {zone("z", "乙"), zone("z", "甲")}; }, true},
      {"save_zones with a failed save: its text, list kept, no event", break_save,
       [](Env& e) { return answered(main::save_zones(e.state, e.sink, {zone("a", "A")})); },
       kFileExists,
       true, {}, {}, [](AppConfig& c) { c.zones = {zone("a", "A")}; }, false},
      // clang-format on
  };
  // Each command is run again on a poisoned lock. The loop below turns each one into a case
  // expecting the lock text, no events, no autostart calls and no file.
  const std::pair<const char*, std::function<Result<json::Value>(Env&)>> all[] = {
      {"get_settings on a poisoned lock",
       [](Env& e) { return answered(main::get_settings(e.state)); }},
      {"save_settings on a poisoned lock",
       [](Env& e) {
         GeneralSettings g = settings_like_sample();
         g.transparent_mode = false;
         return answered(main::save_settings(e.state, e.sink, e.autostart, g));
       }},
      {"get_zones on a poisoned lock", [](Env& e) { return answered(main::get_zones(e.state)); }},
      {"save_zones on a poisoned lock",
       [](Env& e) { return answered(main::save_zones(e.state, e.sink, {})); }},
  };
  for (const auto& [what, run] : all) {
    // An empty change function tells Table to check that the lock is poisoned instead of comparing
    // records.
    cases.push_back({what, poisoned, run, "锁获取失败", true, {}, {}, {}, false});
  }
  return cases;
}

using SettingsCommands = DataFolderTest;

TEST_F(SettingsCommands, Table) {
  int n = 0;
  for (const CommandCase& c : command_cases()) {
    SCOPED_TRACE(c.what);
    // Each case gets its own numbered data parent, so a config.json written by one case cannot be
    // seen by the next.
    use_data_parent(m_root / std::to_string(n++));
    Env env(*this);
    if (c.prepare) c.prepare(*this, env);

    const Result<json::Value> answer = c.run(env);
    // A mismatch in success stops this case and prints whatever came back.
    ASSERT_EQ(answer.ok(), !c.fails)
        << (answer.ok() ? json::write_compact(*answer) : answer.error());
    EXPECT_EQ(answer.ok() ? json::write_compact(*answer) : answer.error(), c.answer);
    EXPECT_EQ(env.sink.events, c.events);
    EXPECT_EQ(env.autostart.calls, c.autostart);

    if (c.change) {
      AppConfig expected = sample_record();
      c.change(expected);
      // The record is read under the lock, which works only because this case left the lock
      // usable.
      auto guard = config::AppStateAccess::lock(env.state);
      ASSERT_TRUE(guard.has_value());
      EXPECT_EQ(**guard, expected);
      if (c.saved) {
        // stored() reads config.json back, so this checks that the file matches memory.
        EXPECT_EQ(stored(), expected);
      }
    } else {
      EXPECT_TRUE(config::AppStateAccess::poisoned(env.state));
    }
    if (!c.saved) {
      // Read-only commands and failed saves must leave no config file behind.
      EXPECT_FALSE(fs::exists(config_file()));
    }
  }
}

// After a failed save the readers answer the change at once, and the next successful save of any
// writer carries it to the file.
TEST_F(SettingsCommands, FailedSaveReachesFileWithNextSave) {
  Env env(*this);
  break_data_folder();
  GeneralSettings g = settings_like_sample();
  g.help_qq = "55555";
  // The save fails, but the change stays in memory.
  ASSERT_FALSE(main::save_settings(env.state, env.sink, env.autostart, g).ok());
  const Result<json::Value> now = answered(main::get_settings(env.state));
  ASSERT_TRUE(now.ok());
  // Readers see the unsaved help_qq at once.
  EXPECT_EQ(now->find("help_qq")->as_string(), "55555");

  // Removing data() undoes break_data_folder, so the next save can create the folder.
  fs::remove(data());
  // A zones save writes the whole record, which carries the help_qq from the failed settings save.
  ASSERT_TRUE(main::save_zones(env.state, env.sink, {zone("b", "B")}).ok());
  const AppConfig now_stored = stored();
  EXPECT_EQ(now_stored.help_qq, "55555");
  EXPECT_EQ(now_stored.zones, std::vector<Zone>{zone("b", "B")});
}

}  // namespace
}  // namespace harbix::testing
