/*
 * Provides in-memory fakes of the App, Window, Opener, FolderDialog, Autostart and Shell seams:
 * each applies a call to recorded state that tests inspect, and can be switched to fail. All of
 * these fakes except the shell guard their state with their own mutex. Main-thread calls go
 * through MainThread first, which throws std::logic_error on any other thread. Deferred callbacks,
 * such as folder-dialog answers, go through HeadlessApp's queue, and run_pending or run_until
 * drain it on the main thread the way an event loop would.
 */
#include "platform/headless_app.h"

#include <algorithm>
#include <stdexcept>

namespace harbix::platform {

// Compares with the id captured when the MainThread was made; a copy keeps that owner, so a window
// built by the app checks against the app's thread.
void MainThread::require(const char* what) const {
  if (std::this_thread::get_id() != m_owner) {
    throw std::logic_error(std::string(what) + " was called off the main thread");
  }
}

// ---- HeadlessWindow -----------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(WindowConfig config, MainThread main_thread)
    : m_config(std::move(config)), m_main_thread(main_thread) {
  // The starting state follows the config; focus counts only for a visible start, e.g.
  // visible=false with focus=true gives focused=false.
  m_state.visible = m_config.visible;
  m_state.always_on_top = m_config.always_on_top;
  m_state.focused = m_config.visible && m_config.focus;
  m_state.decorations = m_config.decorations;
  m_state.width = m_config.width;
  m_state.height = m_config.height;
}

// Called by change() with m_mutex already held, so it takes no lock of its own; it turns the
// injected text for this operation name into a failed Status.
Status HeadlessWindow::check(const std::string& operation) const {
  auto it = m_failures.find(operation);
  if (it != m_failures.end()) return fail(it->second);
  return {};
}

template <class F>
Status HeadlessWindow::change(const std::string& operation, F&& apply) {
  m_main_thread.require(("Window::" + operation).c_str());
  std::lock_guard lock(m_mutex);
  if (auto s = check(operation); !s) return s;
  apply(m_state);
  return {};
}

Status HeadlessWindow::show() {
  return change("show", [](State& s) { s.visible = true; });
}

Status HeadlessWindow::hide() {
  // Hiding also clears focus, and a later show() does not set it back.
  return change("hide", [](State& s) { s.visible = s.focused = false; });
}

Status HeadlessWindow::set_focus() {
  return change("set_focus", [](State& s) { s.focused = true; });
}

Status HeadlessWindow::set_always_on_top(bool on_top) {
  return change("set_always_on_top", [&](State& s) { s.always_on_top = on_top; });
}

Status HeadlessWindow::set_decorations(bool decorations) {
  return change("set_decorations", [&](State& s) { s.decorations = decorations; });
}

Status HeadlessWindow::set_size(double width, double height) {
  return change("set_size", [&](State& s) {
    s.width = width;
    s.height = height;
  });
}

// Reads only: it never goes through check(), so a failure set for "is_visible" has no effect.
Result<bool> HeadlessWindow::is_visible() {
  m_main_thread.require("Window::is_visible");
  std::lock_guard lock(m_mutex);
  return m_state.visible;
}

std::optional<std::pair<double, double>> HeadlessWindow::cursor_position() {
  m_main_thread.require("Window::cursor_position");
  std::lock_guard lock(m_mutex);
  return m_cursor;
}

// Inspection takes the lock but makes no thread check, so a test thread may read while the main
// thread changes state.
HeadlessWindow::State HeadlessWindow::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

void HeadlessWindow::set_cursor(std::optional<std::pair<double, double>> position) {
  std::lock_guard lock(m_mutex);
  m_cursor = position;
}

// An empty text removes the entry, so the operation succeeds again on its next call.
void HeadlessWindow::set_failure(const std::string& operation, std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  if (text) m_failures[operation] = std::move(*text);
  else m_failures.erase(operation);
}

// ---- HeadlessApp --------------------------------------------------------------------------------

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) { return window(label); }

// The std::less<> map compares the string_view with the keys directly, without building a
// std::string.
std::shared_ptr<HeadlessWindow> HeadlessApp::window(std::string_view label) {
  m_main_thread.require("App::get_window");
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

// The injected failure is checked before the duplicate label, so it wins even for a new label; the
// window is handed out as its base Window.
Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowConfig& config) {
  m_main_thread.require("App::create_window");
  std::lock_guard lock(m_mutex);
  if (m_create_failure) return fail(*m_create_failure);
  if (m_windows.count(config.label))
    return fail("a window with label `" + config.label + "` already exists");
  auto w = std::make_shared<HeadlessWindow>(config, m_main_thread);
  m_windows.emplace(config.label, w);
  return std::shared_ptr<Window>(w);
}

// Only the app's entry goes; holders of the shared_ptr keep the window object alive. An unknown
// label is ignored.
void HeadlessApp::close_window(std::string_view label) {
  m_main_thread.require("App::close_window");
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  if (it != m_windows.end()) m_windows.erase(it);
}

void HeadlessApp::set_create_failure(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_create_failure = std::move(text);
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, w] : m_windows) labels.push_back(label);
  return labels;
}

// The event is recorded and the listener copied under the lock. The listener then runs unlocked,
// so it can call back into the app (emit_all, events) without deadlocking on the non-recursive
// mutex.
void HeadlessApp::emit_all(std::string_view event, std::string payload_json) {
  std::function<void(const Event&)> listener;
  Event e{std::string(event), std::move(payload_json)};
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(e);
    listener = m_listener;
  }
  if (listener) listener(e);
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void HeadlessApp::clear_events() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

void HeadlessApp::set_event_listener(std::function<void(const Event&)> listener) {
  std::lock_guard lock(m_mutex);
  m_listener = std::move(listener);
}

// Callable from any thread; the notify wakes a run_until waiting in wait_until.
void HeadlessApp::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(fn));
  }
  m_work.notify_all();
}

// Each function is popped under the lock and run without it, so it may queue more work, which this
// loop runs before returning. E.g. if A queues B, the result is 2.
std::size_t HeadlessApp::run_pending() {
  m_main_thread.require("App::run_pending");
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    fn();
    ++ran;
  }
}

void HeadlessApp::wake() { m_work.notify_all(); }

// Each pass drains the queue, tests done, and waits at most 20 ms when nothing is queued. E.g.
// with a 50 ms timeout and no work, the waits last about 20, 20 and 10 ms, then done() is asked
// one last time.
bool HeadlessApp::run_until(const std::function<bool()>& done,
                            std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(m_mutex);
    // The lock is held from this check into wait_until, so work queued by run_on_main in between
    // is either seen here or its notify arrives during the wait.
    if (m_queue.empty()) {
      // Short slices: `done` may turn true without anything being queued (an answer given on a
      // worker), and the waiter has no other way to hear of it than wake().
      const auto slice = std::min(deadline,
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      m_work.wait_until(lock, slice);
    }
    // The deadline ends the loop only once the queue is empty, so work queued late still runs
    // before the final answer.
    if (std::chrono::steady_clock::now() >= deadline && m_queue.empty()) {
      lock.unlock();
      return done();
    }
  }
}

// Only records the code and wakes any run_until, which then checks its condition again.
void HeadlessApp::exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
  }
  m_work.notify_all();
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

// m_handler is not guarded by m_mutex; the thread check keeps its reads and writes on one thread.
void HeadlessApp::set_command_handler(CommandHandler handler) {
  m_main_thread.require("App::set_command_handler");
  m_handler = std::move(handler);
}

bool HeadlessApp::invoke(CommandRequest request) {
  m_main_thread.require("App::invoke");
  // A copy: the handler may be replaced while a request runs.
  const CommandHandler handler = m_handler;
  return handler && handler(std::move(request));
}

// ---- HeadlessOpener -----------------------------------------------------------------------------

Status HeadlessOpener::record(std::string kind, const std::string& target) {
  // A set failure rejects the call before it is recorded, so calls() lists only the calls that
  // succeeded.
  std::lock_guard lock(m_mutex);
  if (m_failure) return fail(*m_failure);
  m_calls.push_back({std::move(kind), target});
  return {};
}

Status HeadlessOpener::open_url(const std::string& url) { return record("url", url); }
Status HeadlessOpener::open_folder(const std::string& folder) { return record("folder", folder); }

std::vector<HeadlessOpener::Call> HeadlessOpener::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void HeadlessOpener::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

// ---- HeadlessFolderDialog -----------------------------------------------------------------------

HeadlessFolderDialog::HeadlessFolderDialog(App& app, bool auto_cancel)
    : m_app(app), m_auto_cancel(auto_cancel) {}

// Records the call, then chooses the answer: the next scripted one, an immediate cancel (an empty
// optional) when auto_cancel is set, or else keeps done in m_open until answer or drop. Every
// callback that is called is posted through run_on_main, so it never runs inside pick_folder and
// waits until the queue is drained.
void HeadlessFolderDialog::pick_folder(const std::string& title, std::shared_ptr<Window> owner,
                                       std::function<void(std::optional<std::string>)> done) {
  m_main_thread.require("FolderDialog::pick_folder");
  std::optional<std::optional<std::string>> answer;
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({title, owner ? owner->label() : std::string()});
    if (!m_script.empty()) {
      answer = std::move(m_script.front());
      m_script.pop_front();
    } else if (m_auto_cancel) {
      answer = std::optional<std::string>();
    } else {
      // The key is the call's position in calls(), e.g. 2 for the third call, even when earlier
      // calls were answered from the script.
      m_open.emplace(m_calls.size() - 1, std::move(done));
      return;
    }
  }
  // Posted outside the lock; *answer holds a value here because the open case has already
  // returned.
  m_app.run_on_main([done = std::move(done), a = std::move(*answer)] { done(a); });
}

void HeadlessFolderDialog::script(std::optional<std::string> answer) {
  std::lock_guard lock(m_mutex);
  m_script.push_back(std::move(answer));
}

std::vector<HeadlessFolderDialog::Call> HeadlessFolderDialog::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::size_t HeadlessFolderDialog::open_count() const {
  std::lock_guard lock(m_mutex);
  return m_open.size();
}

// The entry is removed under the lock, so answer and drop act once: a second call for the same
// index returns false.
std::function<void(std::optional<std::string>)> HeadlessFolderDialog::take(std::size_t index) {
  std::lock_guard lock(m_mutex);
  auto it = m_open.find(index);
  if (it == m_open.end()) return nullptr;
  auto done = std::move(it->second);
  m_open.erase(it);
  return done;
}

// No thread check here or in drop, so a test thread may close a dialog; the callback still runs on
// the main thread through the queue.
bool HeadlessFolderDialog::answer(std::size_t index, std::optional<std::string> answer) {
  auto done = take(index);
  if (!done) return false;
  m_app.run_on_main([done = std::move(done), a = std::move(answer)] { done(a); });
  return true;
}

bool HeadlessFolderDialog::drop(std::size_t index) {
  return take(index) != nullptr;  // destroyed here, uncalled
}

// ---- HeadlessAutostart --------------------------------------------------------------------------

Status HeadlessAutostart::enable() {
  // Both calls always count in calls(), and enabled() stays empty until the first of them.
  std::lock_guard lock(m_mutex);
  m_enabled = true;
  ++m_calls;
  return {};
}

Status HeadlessAutostart::disable() {
  std::lock_guard lock(m_mutex);
  m_enabled = false;
  ++m_calls;
  return {};
}

std::optional<bool> HeadlessAutostart::enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

std::size_t HeadlessAutostart::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// ---- HeadlessShell ------------------------------------------------------------------------------

namespace {

// Searches depth-first: a submenu is only descended into, never matched by its own id, and only
// plain and check items can match. The first match in menu order wins.
MenuItem* find_item(std::vector<MenuItem>& items, const std::string& id) {
  for (auto& item : items) {
    if (item.kind == MenuItem::Kind::submenu) {
      if (auto* found = find_item(item.children, id)) return found;
    } else if (item.id == id &&
               (item.kind == MenuItem::Kind::plain || item.kind == MenuItem::Kind::check)) {
      return &item;
    }
  }
  return nullptr;
}

bool click(std::vector<MenuItem>& items, const std::string& id, const MenuHandler& handler) {
  MenuItem* item = find_item(items, id);
  if (!item) return false;
  // The mark flips before the handler runs, so a handler that reads checked() sees the new mark.
  if (item->kind == MenuItem::Kind::check) item->checked = !item->checked;
  if (handler) handler(id);
  return true;
}

}  // namespace

Status HeadlessShell::build_tray(std::vector<MenuItem> menu, std::vector<TrayImage> images,
                                 MenuHandler on_menu, TrayIconHandler on_icon) {
  m_main_thread.require("Shell::build_tray");
  m_builds.push_back("tray");
  // The attempt is recorded before the failure check, so a failed build still appears in builds(),
  // and the menus and handlers of the last successful build stay.
  if (auto it = m_failures.find("tray"); it != m_failures.end()) return fail(it->second);
  m_tray_menu = std::move(menu);
  m_images = std::move(images);
  m_on_tray_menu = std::move(on_menu);
  m_on_icon = std::move(on_icon);
  return {};
}

Status HeadlessShell::set_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) {
  m_main_thread.require("Shell::set_app_menu");
  m_builds.push_back("app_menu");
  if (auto it = m_failures.find("app_menu"); it != m_failures.end()) return fail(it->second);
  m_app_menu = std::move(bar);
  m_on_app_menu = std::move(on_menu);
  return {};
}

void HeadlessShell::set_failure(const std::string& operation, std::optional<std::string> text) {
  if (text) m_failures[operation] = std::move(*text);
  else m_failures.erase(operation);
}

// False for an unknown id, a submenu's id or any kind other than plain or check; the handler is
// not called then.
bool HeadlessShell::click_tray_item(const std::string& id) {
  m_main_thread.require("Shell::click");
  return click(m_tray_menu, id, m_on_tray_menu);
}

bool HeadlessShell::click_app_item(const std::string& id) {
  m_main_thread.require("Shell::click");
  return click(m_app_menu, id, m_on_app_menu);
}

// An icon event before any build_tray is dropped, since no handler is set.
void HeadlessShell::icon_event(const TrayIconEvent& event) {
  m_main_thread.require("Shell::icon_event");
  if (m_on_icon) m_on_icon(event);
}

std::optional<bool> HeadlessShell::checked(const std::string& id) const {
  // find_item needs non-const vectors; the cast lets this const lookup reuse it, and nothing is
  // written through it.
  auto& self = const_cast<HeadlessShell&>(*this);
  // The tray menu is searched first, so an id that is a check item in both menus reports the
  // tray's mark.
  for (auto* items : {&self.m_tray_menu, &self.m_app_menu}) {
    if (MenuItem* item = find_item(*items, id); item && item->kind == MenuItem::Kind::check) {
      return item->checked;
    }
  }
  return std::nullopt;
}

}  // namespace harbix::platform
