// Result<T>: a value or an error text. Errors cross module boundaries as values; the text is
// what the page or the log finally sees, so it is kept exactly as made.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace harbix {

struct Error {
  std::string message;
  // The errno of a failed system call, for callers that tell such failures apart; 0 otherwise.
  int code = 0;
};

// Builds an Error from anything a std::string can be made from: `return fail("无法创建...");`
inline Error fail(std::string message) { return Error{std::move(message)}; }

// The usual failure text: the caller's prefix, then what went wrong, e.g.
// `fail(texts::kCopyFailed, system_error_text(e))`.
inline Error fail(std::string_view prefix, std::string_view detail) {
  std::string message;
  message.reserve(prefix.size() + detail.size());
  message += prefix;
  message += detail;
  return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(m_v);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(m_v);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(m_v));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(m_v).message;
  }
  int code() const { return ok() ? 0 : std::get<1>(m_v).code; }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(m_v));
  }

 private:
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error)
      : m_error(std::move(error.message)), m_code(error.code), m_failed(true) {}  // NOLINT

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(m_failed);
    return m_error;
  }
  int code() const { return m_failed ? m_code : 0; }
  Error take_error() && {
    assert(m_failed);
    return Error{std::move(m_error), m_code};
  }

 private:
  std::string m_error;
  int m_code = 0;
  bool m_failed = false;
};

using Status = Result<void>;

}  // namespace harbix
