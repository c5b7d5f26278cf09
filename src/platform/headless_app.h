// The headless backend of the App seam, for tests and the command runner: windows are records
// of their state, events are recorded in the order they were emitted, and the "main thread" is
// whichever thread drains the run_on_main queue. Fakes of the opener and the folder dialog
// live here too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/shell.h"

namespace harbix::platform {

// The headless stand-in for GTK's rule that windows are reached only from the thread owning the
// main context: here the thread that made the object. A call from elsewhere is a programming
// fault and throws std::logic_error naming `what`, so tests catch what the real program would
// get wrong.
class MainThread {
 public:
  void require(const char* what) const;
  std::thread::id owner() const { return m_owner; }

 private:
  std::thread::id m_owner = std::this_thread::get_id();
};

class HeadlessWindow : public Window {
 public:
  struct State {
    bool visible = false;
    bool always_on_top = false;
    bool focused = false;
    bool decorations = true;
    double width = 0;
    double height = 0;
  };
  // Each state-changing operation can be made to fail by its name ("show", "hide", ...). The
  // Window operations are for `main_thread` alone; the inspection calls below for any thread.
  explicit HeadlessWindow(WindowConfig config, MainThread main_thread = {});

  const std::string& label() const override { return m_config.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_always_on_top(bool on_top) override;
  Status set_decorations(bool decorations) override;
  Status set_size(double width, double height) override;
  Result<bool> is_visible() override;
  std::optional<std::pair<double, double>> cursor_position() override;

  const WindowConfig& config() const { return m_config; }
  State state() const;
  void set_cursor(std::optional<std::pair<double, double>> position);
  // Makes every later call of `operation` fail with `text` (nothing: succeed again).
  void set_failure(const std::string& operation, std::optional<std::string> text);

 private:
  Status check(const std::string& operation) const;
  template <class F>
  Status change(const std::string& operation, F&& apply);

  const WindowConfig m_config;
  const MainThread m_main_thread;
  mutable std::mutex m_mutex;
  State m_state;
  std::optional<std::pair<double, double>> m_cursor;
  std::map<std::string, std::string> m_failures;
};

class HeadlessApp : public App {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
    friend bool operator==(const Event&, const Event&) = default;
  };

  // Windows: the main thread only (the thread that made the app).
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::shared_ptr<HeadlessWindow> window(std::string_view label);  // nullptr when absent
  void close_window(std::string_view label);
  // Makes every later create_window fail with `text` (nothing: succeed again).
  void set_create_failure(std::optional<std::string> text);
  std::vector<std::string> window_labels() const;

  // Events: recorded in emission order; the listener (if any) sees each as it is emitted, on the
  // emitting thread.
  void emit_all(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;
  void clear_events();
  void set_event_listener(std::function<void(const Event&)> listener);

  // The main-thread queue: filled from any thread, run on the main thread.
  void run_on_main(std::function<void()> fn) override;
  // Runs what is queued now, and what that queues; returns how many ran.
  std::size_t run_pending();
  // Runs queued work as it arrives until `done()` holds (checked before each wait) or `timeout`
  // passes; returns the last value of `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
  // Wakes a run_until waiting for work, so that it checks its condition again.
  void wake();

  void exit(int code) override;
  std::optional<int> exit_code() const;

  // Main thread only.
  void set_command_handler(CommandHandler handler) override;
  // Hands `request` to the command handler, as the bridge does (main thread): false, without an
  // answer, when there is none or it does not know the command.
  bool invoke(CommandRequest request);
  const MainThread& main_thread() const { return m_main_thread; }

 private:
  const MainThread m_main_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_work;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> m_windows;
  std::optional<std::string> m_create_failure;
  std::vector<Event> m_events;
  std::function<void(const Event&)> m_listener;
  std::deque<std::function<void()>> m_queue;
  std::optional<int> m_exit_code;
  CommandHandler m_handler;
};

// Records every address and folder handed to it; opens nothing.
class HeadlessOpener : public Opener {
 public:
  struct Call {
    std::string kind;  // "url" or "folder"
    std::string target;
    friend bool operator==(const Call&, const Call&) = default;
  };
  Status open_url(const std::string& url) override;
  Status open_folder(const std::string& folder) override;
  std::vector<Call> calls() const;
  // Makes every later call fail with `text` (nothing: succeed again).
  void set_failure(std::optional<std::string> text);

 private:
  Status record(std::string kind, const std::string& target);
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::optional<std::string> m_failure;
};

// A folder dialog that answers from a script. Each call takes the next scripted answer; with
// none left it is cancelled at once when `auto_cancel` is set, else it stays open until
// `answer` closes it. pick_folder is for the thread that made the dialog, as the real one is. Answers reach `done` through the app's main-thread queue, as a real
// dialog's would.
class HeadlessFolderDialog : public FolderDialog {
 public:
  struct Call {
    std::string title;
    std::string owner;  // the owner window's label, empty without an owner
  };
  HeadlessFolderDialog(App& app, bool auto_cancel);

  void pick_folder(const std::string& title, std::shared_ptr<Window> owner,
                   std::function<void(std::optional<std::string>)> done) override;
  void script(std::optional<std::string> answer);
  std::vector<Call> calls() const;
  std::size_t open_count() const;
  // Closes the open dialog of call `index` with `answer`; false when it is not open.
  bool answer(std::size_t index, std::optional<std::string> answer);
  // Drops the open dialog of call `index` without calling its callback.
  bool drop(std::size_t index);

 private:
  std::function<void(std::optional<std::string>)> take(std::size_t index);

  App& m_app;
  const MainThread m_main_thread;
  const bool m_auto_cancel;
  mutable std::mutex m_mutex;
  std::deque<std::optional<std::string>> m_script;
  std::vector<Call> m_calls;
  std::map<std::size_t, std::function<void(std::optional<std::string>)>> m_open;
};

// Records whether launch at login was last enabled or disabled.
class HeadlessAutostart : public Autostart {
 public:
  Status enable() override;
  Status disable() override;
  std::optional<bool> enabled() const;
  std::size_t calls() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<bool> m_enabled;
  std::size_t m_calls = 0;
};

// Records the tray and the application menu as built; clicks are made by the test. A click on
// a check item flips its mark before the handler runs, as a real menu does.
class HeadlessShell : public Shell {
 public:
  Status build_tray(std::vector<MenuItem> menu, std::vector<TrayImage> images, MenuHandler on_menu,
                    TrayIconHandler on_icon) override;
  Status set_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) override;

  // Makes every later build_tray ("tray") or set_app_menu ("app_menu") fail with `text`.
  void set_failure(const std::string& operation, std::optional<std::string> text);
  // Every build, in order: "tray" and "app_menu".
  std::vector<std::string> builds() const { return m_builds; }
  const std::vector<MenuItem>& tray_menu() const { return m_tray_menu; }
  const std::vector<MenuItem>& app_menu() const { return m_app_menu; }
  const std::vector<TrayImage>& images() const { return m_images; }
  // Clicks the item `id` of the tray menu or of the application menu; false when absent.
  bool click_tray_item(const std::string& id);
  bool click_app_item(const std::string& id);
  void icon_event(const TrayIconEvent& event);
  // The mark of a check item, searched in both menus; nothing when absent.
  std::optional<bool> checked(const std::string& id) const;

 private:
  const MainThread m_main_thread;
  std::map<std::string, std::string> m_failures;
  std::vector<std::string> m_builds;
  std::vector<MenuItem> m_tray_menu;
  std::vector<MenuItem> m_app_menu;
  std::vector<TrayImage> m_images;
  MenuHandler m_on_tray_menu;
  MenuHandler m_on_app_menu;
  TrayIconHandler m_on_icon;
};

}  // namespace harbix::platform
