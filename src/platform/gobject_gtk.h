// Lifetimes of GLib and GObject values, typed signal connection and the main-thread rule of the
// GTK backend. Needs only GLib/GObject, so its tests run without a display.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <glib-object.h>

namespace harbix::platform {

// ---- Owning handles -------------------------------------------------------------------------

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GCharPtr = Owned<gchar, g_free>;
using GStrvPtr = Owned<gchar*, g_strfreev>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;

// Takes over the reference that a constructor or a (transfer full) call handed out. A floating
// reference (GtkWidget, GVariant) is sunk first, so the handle always owns a full one.
template <class T>
GObjectPtr<T> adopt(T* object) {
  if (object && g_object_is_floating(object)) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// A reference of our own to an object owned elsewhere.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// The text of a GError (taken over and freed), or `fallback` when there is none.
std::string take_error_text(GError* error, const char* fallback = "unknown error");

// ---- The main-thread rule -------------------------------------------------------------------

// GTK and the backend's own state are reached only from the thread that owns the default main
// context. A call from elsewhere is a programming fault: it throws std::logic_error naming `what`.
void require_main_thread(const char* what);

// Makes the calling thread the owner of the default main context before the loop runs, so
// that start-up code on it passes the rule. Once per process, from the thread that runs the loop.
void claim_main_thread();

// ---- Typed signal connection ----------------------------------------------------------------

[[noreturn]] void signal_mismatch(GObject* instance, const char* signal, unsigned args_given,
                                  bool returns_value);
void check_signal(gpointer instance, const char* signal, unsigned args, bool returns_value);

template <auto Handler>
struct SignalTrampoline;

// A member handler: the signal's arguments after the emitting instance, on the object given
// as the connection's data.
template <class Self, class R, class... Args, R (Self::*Handler)(Args...)>
struct SignalTrampoline<Handler> {
  using Data = Self;
  static constexpr unsigned kArgs = sizeof...(Args);
  static R call(gpointer, Args... args, gpointer data) {
    return (static_cast<Self*>(data)->*Handler)(args...);
  }
};

// A free handler: the connection's data first, then the emitting instance and the signal's
// arguments.
template <class Data_, class Instance, class R, class... Args,
          R (*Handler)(Data_*, Instance*, Args...)>
struct SignalTrampoline<Handler> {
  using Data = Data_;
  static constexpr unsigned kArgs = sizeof...(Args);
  static R call(Instance* instance, Args... args, gpointer data) {
    return Handler(static_cast<Data_*>(data), instance, args...);
  }
};

template <class R>
struct ReturnOf;
template <class R, class... A>
struct ReturnOf<R (*)(A...)> {
  using type = R;
};

// Connects `Handler` to `signal` of `instance` with `data`. The handler's argument count and
// whether it returns a value are checked against the signal's own declaration at connection, so
// a mistyped handler fails at once instead of reading garbage when the signal fires. Remove the
// connections of `data` with disconnect_all before `data` goes away.
template <auto Handler, class Instance>
gulong connect(Instance* instance, const char* signal,
               typename SignalTrampoline<Handler>::Data* data) {
  using T = SignalTrampoline<Handler>;
  using R = typename ReturnOf<decltype(&T::call)>::type;
  check_signal(instance, signal, T::kArgs, !std::is_void_v<R>);
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&T::call), data,
                               nullptr, static_cast<GConnectFlags>(0));
}

// Every connection on `instance` whose data is `data`.
inline void disconnect_all(gpointer instance, gpointer data) {
  if (instance) g_signal_handlers_disconnect_by_data(instance, data);
}

}  // namespace harbix::platform
