/*
 * Runs a frame refresh as a state machine that shrinks and then restores the frame. Drawing starts
 * a pending refresh that each further draw delays by kQuiet, never past kMaxDelay after the first
 * draw. When due, it asks to shrink, then to restore until restored() is called. Settling then
 * ends idle or, if the page repainted, schedules another refresh.
 */
#include "platform/frame_refresh.h"

#include <algorithm>

namespace harbix::platform {

void FrameRefresh::drew(bool whole, TimePoint now) {
  switch (m_state) {
    case State::idle:
      m_state = State::pending;
      m_limit = now + kMaxDelay;
      m_due = now + kQuiet;
      break;
    // The cap in m_limit means a steady stream of draws still refreshes kMaxDelay after the first.
    case State::pending: m_due = std::min<TimePoint>(now + kQuiet, m_limit); break;
    case State::shrunk: break;  // the shrunk frame, new from the start
    case State::settling:
      // The restored frame comes whole; a smaller region is the page painting again, and the
      // next refresh counts its delays from that repaint.
      if (whole) {
        m_due = std::min<TimePoint>(now + kSettle, m_limit);
      } else {
        if (!m_repainted_while_settling) m_first_repaint = now;
        m_repainted_while_settling = true;
        m_last_repaint = now;
      }
      break;
  }
}

void FrameRefresh::request(TimePoint now) {
  // While shrunk, a restore is still to come, so the request is dropped.
  if (m_state == State::shrunk) return;
  m_state = State::pending;
  m_limit = now;
  m_due = now;
}

void FrameRefresh::restored(TimePoint now) {
  m_state = State::settling;
  m_repainted_while_settling = false;
  m_due = now + kSettle;
  m_limit = now + kSettleLimit;
}

std::optional<FrameRefresh::TimePoint> FrameRefresh::due() const {
  if (m_state == State::idle) return std::nullopt;
  return m_due;
}

FrameRefresh::Action FrameRefresh::handle_due(TimePoint now) {
  if (m_state == State::idle || now < m_due) return Action::none;
  switch (m_state) {
    case State::pending:
      m_state = State::shrunk;
      m_due = now + kShrinkLimit;
      return Action::shrink;
    // The state and m_due stay as they are, so restore is answered on every call until restored()
    // starts settling.
    case State::shrunk: return Action::restore;
    case State::settling:
      if (m_repainted_while_settling) {
        m_state = State::pending;
        m_limit = m_first_repaint + kMaxDelay;
        // The max keeps a due time that has already passed from being set earlier than now.
        m_due = std::max(now, std::min<TimePoint>(m_last_repaint + kQuiet, m_limit));
      } else {
        m_state = State::idle;
      }
      return Action::none;
    case State::idle: break;
  }
  return Action::none;
}

}  // namespace harbix::platform
