// When a web view needs a fresh frame. WebKitGTK 2.50 without hardware acceleration keeps each
// view's last frame and draws every repainted region over it instead of replacing it: the partly
// transparent pixels of a repainted region pile up (a translucent card turns opaque where it was
// repainted, text is drawn over the text it replaced, a banner that went away stays). Only a new
// view size makes WebKit start a new frame, painted whole. So a short while after the page stops
// repainting, the view is made one pixel shorter for a frame and then given its height back.
//
// This class holds the timing only; the window shrinks and restores its view when told. Time comes
// in as arguments. Not thread-safe: the main thread owns it.
#pragma once

#include <chrono>
#include <optional>

namespace harbix::platform {

class FrameRefresh {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The page is refreshed once it has not repainted for kQuiet, and at the latest kMaxDelay after
  // the repaint that made the frame stale, so that an endless animation cannot put it off.
  static constexpr auto kQuiet = std::chrono::milliseconds(150);
  static constexpr auto kMaxDelay = std::chrono::milliseconds(500);
  // A shrunk view that got no new size by then (a window hidden meanwhile) is restored anyway.
  static constexpr auto kShrinkLimit = std::chrono::milliseconds(500);
  // After the restore, the refresh's own whole-view repaints arrive; the refresh is over once no
  // whole view has been drawn for kSettle (kSettleLimit at most).
  static constexpr auto kSettle = std::chrono::milliseconds(100);
  static constexpr auto kSettleLimit = std::chrono::seconds(1);

  enum class Action { none, shrink, restore };

  // The view drew a region; `whole` when it covers the whole view.
  void drew(bool whole, TimePoint now);
  // The page is about to change its look and makes the change when the new size reaches it, so
  // that the change is painted in a whole frame: the view is shrunk at once. A shrunk view is
  // already on its way to a new size.
  void request(TimePoint now);
  // The shrunk view got its new size: the caller restores it once that frame is on its way.
  bool wants_restore() const { return m_state == State::shrunk; }
  // The view has its height back.
  void restored(TimePoint now);

  // When handle_due() has something to do next.
  std::optional<TimePoint> due() const;
  Action handle_due(TimePoint now);

  bool idle() const { return m_state == State::idle; }

 private:
  enum class State { idle, pending, shrunk, settling };

  State m_state = State::idle;
  TimePoint m_due{};
  TimePoint m_limit{};  // pending: kMaxDelay after the first repaint; settling: kSettleLimit
  bool m_repainted_while_settling = false;
  TimePoint m_first_repaint{};  // the page's repaints while settling
  TimePoint m_last_repaint{};
};

}  // namespace harbix::platform
