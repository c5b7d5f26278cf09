#include "main/commands/folder_picker.h"

#include <exception>
#include <memory>
#include <optional>

#include "core/text.h"
#include "main/commands/texts.h"
#include "main/windows.h"

namespace harbix::main {

namespace {

constexpr std::string_view kOwnerLabels[] = {windows::kSettings, windows::kTheme, windows::kMain};

// The hand-over from the dialog's callback to the answer. A callback dropped without being
// called is a dialog that closed without a value: the answer is null then. The request's reply
// passes on only its first answer, so the null that follows a delivered folder goes nowhere.
class Handover : public std::enable_shared_from_this<Handover> {
 public:
  Handover(TaskRuntime& tasks, PickerAnswer answer) : m_tasks(tasks), m_answer(std::move(answer)) {}
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() { m_answer(std::optional<std::string>()); }

  void deliver(std::optional<std::string> chosen) {
    // The task holds the hand-over until it has answered: the null comes after the folder.
    m_tasks.spawn([self = shared_from_this(), chosen = std::move(chosen)] {
      try {
        std::optional<std::string> folder;
        if (chosen) folder = text::to_utf8_lossy(*chosen);
        self->m_answer(std::move(folder));
      } catch (const std::exception& e) {
        self->m_answer(fail(texts::kPickerTaskFailed, e.what()));
      }
    });
  }

 private:
  TaskRuntime& m_tasks;
  PickerAnswer m_answer;
};

}  // namespace

void pick_folder_zh(const Services& services, std::string title, PickerAnswer answer) {
  platform::App& app = services.app;
  platform::FolderDialog& dialog = services.folder_dialog;
  TaskRuntime& tasks = services.tasks;
  app.run_on_main([&app, &dialog, &tasks, title = std::move(title), answer]() mutable {
    try {
      std::shared_ptr<platform::Window> owner;
      for (auto label : kOwnerLabels)
        if ((owner = app.get_window(label))) break;
      auto handover = std::make_shared<Handover>(tasks, answer);
      dialog.pick_folder(title, owner, [handover](std::optional<std::string> chosen) {
        handover->deliver(std::move(chosen));
      });
    } catch (const std::exception& e) {
      answer(fail(texts::kPickerTaskFailed, e.what()));
    } catch (...) {
      answer(fail(texts::kPickerTaskFailed, texts::kUnknownException));
    }
  });
}

}  // namespace harbix::main
