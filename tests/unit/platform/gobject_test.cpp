// The GTK backend's lifetime and signal helpers, on plain GObjects (no display needed).
#include "platform/gobject_gtk.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace harbix::platform {
namespace {

// Sets *flag when `object` is finalised.
void watch_finalize(GObject* object, bool* flag) {
  // A weak reference does not keep the object alive; its callback runs during finalisation with
  // flag as its data.
  g_object_weak_ref(
      object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, flag);
}

// adopt takes over a reference the caller owns and add_ref adds one; ref_count shows each handle
// holds exactly one, and the last release finalises the object.
TEST(GObjectHandles, OwnExactlyTheirReference) {
  bool gone = false;
  {
    auto owned = adopt(G_OBJECT(g_simple_action_new("a", nullptr)));
    watch_finalize(owned.get(), &gone);
    {
      auto second = add_ref(owned.get());
      EXPECT_EQ(owned->ref_count, 2u);
    }
    EXPECT_EQ(owned->ref_count, 1u);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);

  // A floating reference is sunk, so the handle's release is the last one.
  bool sunk_gone = false;
  {
    // Objects of G_TYPE_INITIALLY_UNOWNED start floating; adopt is expected to sink that reference
    // rather than add one, so the count stays 1.
    auto floating = adopt(static_cast<GObject*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
    watch_finalize(floating.get(), &sunk_gone);
    EXPECT_FALSE(g_object_is_floating(floating.get()));
    EXPECT_EQ(floating->ref_count, 1u);
  }
  EXPECT_TRUE(sunk_gone);

  // take_error_text returns the message of the GError it is given, and a fixed text for null.
  EXPECT_EQ(take_error_text(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "disk on fire")),
            "disk on fire");
  EXPECT_EQ(take_error_text(nullptr), "unknown error");
}

// Only on_activate matches the activate signal; the other two methods exist to check that connect
// rejects mismatched handlers.
struct Counter {
  int activations = 0;
  std::string last;
  void on_activate(GVariant* parameter) {
    ++activations;
    // The parameter can be null when the action is activated without one.
    if (parameter) last = g_variant_get_string(parameter, nullptr);
  }
  void no_arguments() {}
  gboolean returns_value(GVariant*) { return TRUE; }
};

// Receives the data pointer first, then the signal's own arguments; it sets the state itself,
// because a connected change-state handler replaces the default state change.
void on_change_state(Counter* counter, GSimpleAction* action, GVariant* value) {
  counter->last = g_variant_get_string(value, nullptr);
  g_simple_action_set_state(action, value);
}

TEST(TypedSignals, DeliverToTheirObjectAndRefuseAMistypedHandler) {
  auto action = adopt(
      g_simple_action_new_stateful("a", G_VARIANT_TYPE_STRING, g_variant_new_string("x")));
  Counter mine, other;
  // Two data objects on one signal, each counted separately.
  connect<&Counter::on_activate>(action.get(), "activate", &mine);
  connect<&Counter::on_activate>(action.get(), "activate", &other);
  connect<&on_change_state>(action.get(), "change-state", &mine);

  g_action_activate(G_ACTION(action.get()), g_variant_new_string("one"));
  EXPECT_EQ(mine.activations, 1);
  EXPECT_EQ(mine.last, "one");
  g_action_change_state(G_ACTION(action.get()), g_variant_new_string("two"));
  EXPECT_EQ(mine.last, "two");

  // Only the connections of the given data go.
  disconnect_all(action.get(), &mine);
  g_action_activate(G_ACTION(action.get()), g_variant_new_string("three"));
  EXPECT_EQ(mine.activations, 1);
  EXPECT_EQ(other.activations, 2);
  EXPECT_EQ(other.last, "three");

  // connect checks the handler against the signal's signature at run time and throws logic_error
  // for a wrong argument count, a return value, or an unknown signal.
  EXPECT_THROW(connect<&Counter::no_arguments>(action.get(), "activate", &mine), std::logic_error);
  EXPECT_THROW(connect<&Counter::returns_value>(action.get(), "activate", &mine), std::logic_error);
  EXPECT_THROW(connect<&Counter::on_activate>(action.get(), "no-such-signal", &mine),
               std::logic_error);
}

// claim_main_thread marks the calling thread, and require_main_thread throws from any other thread
// with the given name in its message.
TEST(MainThread, OnlyTheOwnerOfTheMainContextPasses) {
  claim_main_thread();
  EXPECT_NO_THROW(require_main_thread("here"));
  std::string refused;
  std::thread worker([&] {
    try {
      require_main_thread("Window::show");
    } catch (const std::logic_error& e) {
      refused = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(refused, "Window::show was called off the main thread");
}

}  // namespace
}  // namespace harbix::platform
