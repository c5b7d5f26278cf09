// The page's alert and confirm, and the folder picker: native dialogs kept above the
// always-on-top panel, answered from their response signal (no nested main loop).
#include <memory>
#include <string>
#include <utility>

#include "core/text.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

void on_script_dialog_response(WebKitScriptDialog* script, GtkDialog* dialog, gint response) {
  if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(script);
  webkit_script_dialog_unref(script);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

gboolean handle_script_dialog(WindowGtk* window, WebKitWebView*, WebKitScriptDialog* dialog) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    return FALSE;  // prompt and before-unload keep WebKit's own dialogs
  }
  GtkWindow* parent = window->widget() ? GTK_WINDOW(window->widget()) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  // Return answers OK, as in browsers; GTK would otherwise leave Cancel focused.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // The reference is the message box's: it goes in the response handler, which also ends the box.
  webkit_script_dialog_ref(dialog);
  connect<&on_script_dialog_response>(box, "response", dialog);
  gtk_window_present(GTK_WINDOW(box));
  return TRUE;
}

namespace {

struct PickCall {
  GObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(std::optional<std::string>)> done;
};

void on_folder_response(PickCall* data, GtkNativeDialog* dialog, gint response) {
  std::unique_ptr<PickCall> call(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GCharPtr path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) {
      chosen = text::to_utf8_lossy(path.get());
    }
  }
  disconnect_all(dialog, call.get());
  gtk_native_dialog_destroy(dialog);
  call->chooser.reset();
  auto done = std::move(call->done);
  done(std::move(chosen));
}

// GTK's own chooser (used when no portal answers) is an ordinary toplevel: lift it above the
// always-on-top panel. A portal's dialog belongs to another process and stacks by itself.
void keep_chooser_above() {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) gtk_window_set_keep_above(GTK_WINDOW(l->data), TRUE);
  }
  g_list_free(tops);
}

class GtkFolderDialog final : public FolderDialog {
 public:
  void pick_folder(const std::string& title, std::shared_ptr<Window> owner,
                   std::function<void(std::optional<std::string>)> done) override {
    require_main_thread("FolderDialog::pick_folder");
    GtkWindow* parent = nullptr;
    if (auto* w = dynamic_cast<WindowGtk*>(owner.get()); w && w->widget()) {
      parent = GTK_WINDOW(w->widget());
    }
    auto chooser = adopt(gtk_file_chooser_native_new(title.c_str(), parent,
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                                     nullptr));
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
    gtk_native_dialog_set_modal(native, FALSE);
    // The call owns the chooser until its response; the response handler frees both.
    auto* call = new PickCall{std::move(chooser), std::move(done)};
    connect<&on_folder_response>(native, "response", call);
    gtk_native_dialog_show(native);
    keep_chooser_above();
  }
};

}  // namespace

std::unique_ptr<FolderDialog> make_gtk_folder_dialog() {
  return std::make_unique<GtkFolderDialog>();
}

}  // namespace harbix::platform
