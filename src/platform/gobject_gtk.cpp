/*
 * Supports the owning handles and typed signal connection declared alongside it. take_error_text
 * reads and frees a GError in one step. require_main_thread and claim_main_thread test, and take,
 * ownership of GLib's default main context. check_signal asks GLib for a signal's declaration and
 * throws std::logic_error when the signal is unknown or when a handler's argument count or return
 * does not match it.
 */
#include "platform/gobject_gtk.h"

#include <stdexcept>
#include <string>

namespace harbix::platform {

std::string take_error_text(GError* error, const char* fallback) {
  GErrorPtr owned(error);
  // Owning the error first frees it on every path, including the one where its message is null and
  // the fallback is used.
  return owned && owned->message ? std::string(owned->message) : std::string(fallback);
}

void require_main_thread(const char* what) {
  if (!g_main_context_is_owner(g_main_context_default())) {
    throw std::logic_error(std::string(what) + " was called off the main thread");
  }
}

void claim_main_thread() {
  if (!g_main_context_acquire(g_main_context_default())) {
    throw std::logic_error("the main context belongs to another thread");
  }
}

void signal_mismatch(GObject* instance, const char* signal, unsigned args_given,
                     bool returns_value) {
  throw std::logic_error(std::string("handler of ") + G_OBJECT_TYPE_NAME(instance) + "::" + signal +
                         " takes " + std::to_string(args_given) + " arguments and " +
                         (returns_value ? "returns a value" : "returns nothing") +
                         ", which the signal does not");
}

void check_signal(gpointer instance, const char* signal, unsigned args, bool returns_value) {
  guint id = 0;
  GQuark detail = 0;
  auto* object = G_OBJECT(instance);
  if (!g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) {
    throw std::logic_error(std::string(G_OBJECT_TYPE_NAME(object)) + " has no signal " + signal);
  }
  GSignalQuery query;
  g_signal_query(id, &query);
  // Masking off the static-scope flag lets a return type marked with it still compare equal to
  // G_TYPE_NONE.
  const bool has_return = (query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE) != G_TYPE_NONE;
  if (query.n_params != args || has_return != returns_value) {
    signal_mismatch(object, signal, args, returns_value);
  }
}

}  // namespace harbix::platform
