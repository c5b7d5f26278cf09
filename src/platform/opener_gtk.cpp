// Links and folders handed to the desktop through GIO: the text reaches the handler as one
// argument and no shell ever sees it.
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

class GioOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    std::string s = scheme ? scheme.get() : "";
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    // Addresses also come from the service: only the web and mail reach a handler.
    if (s != "http" && s != "https" && s != "mailto") {
      return fail(s.empty() ? "not an address" : "the scheme `" + s + "` is not opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      return fail(take_error_text(error));
    }
    return {};
  }

  Status open_folder(const std::string& folder) override {
    auto file = adopt(g_file_new_for_path(folder.c_str()));
    const GFileType type = g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr);
    if (type != G_FILE_TYPE_DIRECTORY) return fail("not a folder: " + folder);
    // The folder handler, never the handler of whatever the path names.
    auto handler = adopt(g_app_info_get_default_for_type("inode/directory", FALSE));
    if (!handler) return fail("no file manager is installed");
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(handler.get(), &files, nullptr, &error)) {
      return fail(take_error_text(error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace harbix::platform
