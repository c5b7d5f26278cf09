// A mutex around a value that becomes unusable for good when a holder's work ends by an
// exception: a guard destroyed during stack unwinding poisons it, and every later lock() fails
// at once for the rest of the process. The value inside is never repaired or reloaded.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace harbix {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr)), m_exceptions(other.m_exceptions) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!m_owner) return;
      if (std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned.store(true);
      m_owner->m_mutex.unlock();
    }

    T& operator*() const { return m_owner->m_value; }
    T* operator->() const { return &m_owner->m_value; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : m_owner(owner), m_exceptions(std::uncaught_exceptions()) {}
    PoisonableMutex* m_owner;
    int m_exceptions;
  };

  explicit PoisonableMutex(T value) : m_value(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // The guard, or nothing when the mutex is poisoned (checked before and after waiting, so a
  // waiter behind the holder that poisoned it fails too).
  std::optional<Guard> lock() {
    if (m_poisoned.load()) return std::nullopt;
    m_mutex.lock();
    if (m_poisoned.load()) {
      m_mutex.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool is_poisoned() const { return m_poisoned.load(); }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_poisoned{false};
  T m_value;
};

}  // namespace harbix
