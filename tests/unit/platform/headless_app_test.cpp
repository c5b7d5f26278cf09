/*
 * Exercises HeadlessApp and HeadlessFolderDialog: windows kept by label, events recorded in order,
 * work queued for the main thread, and a dialog that answers from a script or on demand. Answers
 * and queued work run only when the test drains the queue with run_pending or run_until on its own
 * thread. The app belongs to the thread that constructed it, and window, app and dialog calls from
 * any other thread throw logic_error.
 */
#include "platform/headless_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harbix::platform {
namespace {

using namespace std::chrono_literals;

// set_failure makes the named call return the given error and leave the state unchanged;
// set_create_failure does the same for later creations.
TEST(HeadlessApp, KeepsWindowsByLabelWithTheirState) {
  HeadlessApp app;
  WindowConfig c;
  c.label = "theme";
  c.visible = false;
  ASSERT_TRUE(app.create_window(c).ok());
  auto again = app.create_window(c);
  ASSERT_FALSE(again.ok());  // one window per label

  auto w = app.window("theme");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->state().visible);
  ASSERT_TRUE(w->show().ok());
  ASSERT_TRUE(w->set_always_on_top(true).ok());
  EXPECT_TRUE(w->state().visible);
  EXPECT_TRUE(w->state().always_on_top);

  w->set_failure("hide", "hide refused");
  auto hidden = w->hide();
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), "hide refused");
  EXPECT_TRUE(w->state().visible);

  app.set_create_failure("no display");
  c.label = "other";
  auto made = app.create_window(c);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no display");

  // Once closed, the label no longer finds a window.
  app.close_window("theme");
  EXPECT_EQ(app.get_window("theme"), nullptr);
}

// Events are stored and passed to the listener on whichever thread emits them; the worker is
// joined before the next emit, so the order is fixed.
TEST(HeadlessApp, RecordsEventsInEmissionOrderFromAnyThread) {
  HeadlessApp app;
  std::vector<HeadlessApp::Event> heard;
  app.set_event_listener([&](const HeadlessApp::Event& e) { heard.push_back(e); });
  app.emit_all("zones-updated", "null");
  std::thread([&] { app.emit_all("file-classified", "null"); }).join();
  app.emit_all("theme-changed", R"({"id":"x"})");
  std::vector<HeadlessApp::Event> want = {{"zones-updated", "null"},
                                          {"file-classified", "null"},
                                          {"theme-changed", R"({"id":"x"})"}};
  EXPECT_EQ(app.events(), want);
  EXPECT_EQ(heard, want);
}

// Work queued from a worker runs on the thread that drains the queue, here the test's own. Work
// queued from inside a running task goes after what was already queued, giving 1, 2, 3.
TEST(HeadlessApp, RunsMainThreadWorkInOrderOnTheDrainingThread) {
  HeadlessApp app;
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread([&] {
    app.run_on_main([&] {
      order.push_back(1);
      ran_on = std::this_thread::get_id();
      app.run_on_main([&] { order.push_back(3); });
    });
    app.run_on_main([&] { order.push_back(2); });
  }).join();
  EXPECT_TRUE(app.run_until([&] { return order.size() == 3; }, 10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A cancelling dialog answers from its script, then with nullopt once the script is used up. A
// holding dialog keeps each request open until answer(index, path), which fails for an index
// already answered.
TEST(HeadlessFolderDialog, AnswersFromItsScriptThenCancelsOrStaysOpen) {
  HeadlessApp app;
  std::vector<std::optional<std::string>> got;
  auto record = [&](std::optional<std::string> v) { got.push_back(std::move(v)); };

  HeadlessFolderDialog cancelling(app, true);
  cancelling.script("/home/u/Downloads");
  cancelling.pick_folder("选择", nullptr, record);
  cancelling.pick_folder("选择", nullptr, record);
  EXPECT_TRUE(got.empty());  // answers come through the main-thread queue
  app.run_pending();
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"/home/u/Downloads", std::nullopt}));

  got.clear();
  HeadlessFolderDialog holding(app, false);
  holding.pick_folder("a", nullptr, record);
  holding.pick_folder("b", nullptr, record);
  EXPECT_EQ(holding.open_count(), 2u);
  // Answered out of order: results queue in the order they are answered, so "/b" comes before
  // "/a".
  EXPECT_TRUE(holding.answer(1, "/b"));
  EXPECT_TRUE(holding.answer(0, "/a"));
  EXPECT_FALSE(holding.answer(0, "/again"));
  app.run_pending();
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"/b", "/a"}));
}

// The windows and the dialog belong to the thread that made the app, as GTK's do to the thread
// owning the main context: a call from a worker is a fault the test must see.
TEST(HeadlessApp, RefusesWindowCallsOffTheMainThread) {
  HeadlessApp app;
  HeadlessFolderDialog dialog(app, true);
  WindowConfig c;
  c.label = "main";
  ASSERT_TRUE(app.create_window(c).ok());
  auto w = app.window("main");

  std::vector<std::string> refused;
  std::thread worker([&] {
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"show", [&] { (void)w->show(); }},
        {"is_visible", [&] { (void)w->is_visible(); }},
        {"get_window", [&] { (void)app.get_window("main"); }},
        {"create_window", [&] { (void)app.create_window(c); }},
        {"run_pending", [&] { (void)app.run_pending(); }},
        {"pick_folder", [&] { dialog.pick_folder("t", nullptr, [](auto) {}); }},
    };
    for (const auto& [name, call] : calls) {
      try {
        call();
      } catch (const std::logic_error& e) {
        refused.push_back(std::string(name) + ": " + e.what());
      }
    }
    // Queueing work and reading state stay open to every thread.
    app.run_on_main([] {});
    app.emit_all("e", "null");
    (void)w->state();
  });
  worker.join();
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "show: Window::show was called off the main thread",
                         "is_visible: Window::is_visible was called off the main thread",
                         "get_window: App::get_window was called off the main thread",
                         "create_window: App::create_window was called off the main thread",
                         "run_pending: App::run_pending was called off the main thread",
                         "pick_folder: FolderDialog::pick_folder was called off the main thread",
                     }));
  // The one task the worker queued is still pending and runs here, and the window works again from
  // the owning thread.
  EXPECT_EQ(app.run_pending(), 1u);
  EXPECT_TRUE(w->show().ok());
}

}  // namespace
}  // namespace harbix::platform
