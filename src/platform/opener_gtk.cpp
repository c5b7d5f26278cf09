// Links and folders handed to the desktop through GIO: the text reaches the handler as one
// argument and no shell ever sees it.
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class GioOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    std::string s = scheme ? scheme : "";
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    g_free(scheme);
    // Addresses also come from the service: only the web and mail reach a handler.
    if (s != "http" && s != "https" && s != "mailto") {
      return fail(s.empty() ? "not an address" : "the scheme `" + s + "` is not opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      return fail(take_error(error));
    }
    return {};
  }

  Status open_folder(const std::string& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
    if (type != G_FILE_TYPE_DIRECTORY) {
      g_object_unref(file);
      return fail("not a folder: " + folder);
    }
    // The folder handler, never the handler of whatever the path names.
    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!handler) {
      g_object_unref(file);
      return fail("no file manager is installed");
    }
    GList files{file, nullptr, nullptr};
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(handler, &files, nullptr, &error);
    g_object_unref(handler);
    g_object_unref(file);
    if (!ok) return fail(take_error(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace harbix::platform
