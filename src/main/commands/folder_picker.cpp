#include "main/commands/folder_picker.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "core/text.h"
#include "main/commands/texts.h"

namespace harbix::main {

namespace {

constexpr std::string_view kOwnerLabels[] = {"settings", "theme", "main"};

// The hand-over from the dialog's callback to the answer. A callback dropped without being
// called is a dialog that closed without a value: the answer is null then.
class Handover {
 public:
  Handover(TaskRuntime& tasks, Reply reply) : m_tasks(tasks), m_reply(std::move(reply)) {}
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() {
    if (!m_delivered.exchange(true)) m_reply.value(json::Value::null());
  }

  void deliver(std::optional<std::string> chosen) {
    if (m_delivered.exchange(true)) return;
    m_tasks.spawn([reply = m_reply, chosen = std::move(chosen)] {
      try {
        reply.value(chosen ? json::Value::string(text::to_utf8_lossy(*chosen))
                           : json::Value::null());
      } catch (const std::exception& e) {
        reply.error(std::string(texts::kPickerTaskFailed) + e.what());
      }
    });
  }

 private:
  TaskRuntime& m_tasks;
  Reply m_reply;
  std::atomic<bool> m_delivered{false};
};

}  // namespace

void pick_folder_zh(const Services& services, std::string title, Reply reply) {
  platform::App& app = services.app;
  platform::FolderDialog& dialog = services.folder_dialog;
  TaskRuntime& tasks = services.tasks;
  app.run_on_main([&app, &dialog, &tasks, title = std::move(title), reply]() mutable {
    try {
      std::shared_ptr<platform::Window> owner;
      for (auto label : kOwnerLabels)
        if ((owner = app.get_window(label))) break;
      auto handover = std::make_shared<Handover>(tasks, reply);
      dialog.pick_folder(title, owner, [handover](std::optional<std::string> chosen) {
        handover->deliver(std::move(chosen));
      });
    } catch (const std::exception& e) {
      reply.error(std::string(texts::kPickerTaskFailed) + e.what());
    } catch (...) {
      reply.error(std::string(texts::kPickerTaskFailed) + std::string(texts::kUnknownException));
    }
  });
}

}  // namespace harbix::main
