// Result<T>: the value of an operation or its failure.
//
// Failures are values in this program: an operation that can fail returns Result<T>, and the
// caller either uses the value or passes the error on (usually with a short context before
// its text, through with_context, which keeps its kind). Exceptions never cross a module
// boundary. A caller that must tell one failure from another reads the kind, never the text:
// the texts are what people read, and they change.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillo {

// What went wrong, as far as a caller may act on it. Set where the error is made: from the
// system's error number (platform/os_error.h), SQLite's result code (index/store.cpp), the
// poisoned lock. kOther is every failure no caller distinguishes.
enum class ErrorKind {
  kOther,
  kNotFound,     // the file, folder or row is not there
  kExists,       // something already holds the name
  kChanged,      // the file found is not the one expected: replaced while it was worked on
  kDenied,       // no right to do it
  kBusy,         // try again later: the resource is held by someone else
  kIo,           // the device failed or is full
  kInvalid,      // the request itself is wrong (a bad name, argument or value)
  kPoisoned,     // a lock another task failed inside
  kUnsupported,  // this system, file system or build cannot do it
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
  // The system's error number or SQLite's extended result code behind the failure; 0 when
  // it came from neither.
  int code = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  const std::string& error_text() const { return error().text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit on purpose

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }
  const std::string& error_text() const { return error().text; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Error make_error(std::string text) { return Error{std::move(text)}; }
inline Error make_error(ErrorKind kind, std::string text, int code = 0) {
  return Error{std::move(text), kind, code};
}

// The same failure told in a wider context: `context` goes before the text, the kind and
// code stay.
inline Error with_context(std::string_view context, Error error) {
  error.text.insert(0, context);
  return error;
}

}  // namespace quillo
