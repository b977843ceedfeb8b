// IoError and IoResult: the failure of one file-system call, as a value.
//
// An IoError keeps the system's error number; its kind() sorts the numbers
// into the few cases callers branch on, and kind_name() is the English name
// of the kind written into log lines ("folder not flushed: NotFound").
// Callers that answer the user turn an IoError into a CoreError themselves.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hesto {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  StorageFull,
  ReadOnlyFilesystem,
  FileTooLarge,
  ResourceBusy,
  CrossesDevices,
  InvalidInput,
  Interrupted,
  Other,
};

// "NotFound", "PermissionDenied", ...: the enumerator's own name.
std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
  int code = 0;  // errno value; never 0 for a real failure

  IoErrorKind kind() const;
  std::string_view kind_name() const { return io_error_kind_name(kind()); }
  // The system's English description, e.g. "No such file or directory".
  std::string describe() const;

  bool operator==(const IoError&) const = default;
};

// The IoError of the calling thread's current errno.
IoError last_io_error();

// The value of a file-system call or the IoError that stopped it.
template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  IoResult(IoError error) : v_(std::in_place_index<1>, error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Requires: ok().
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Requires: !ok().
  const IoError& error() const { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

template <>
class [[nodiscard]] IoResult<void> {
 public:
  IoResult() = default;
  IoResult(IoError error) : error_(error), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Requires: !ok().
  const IoError& error() const { assert(failed_); return error_; }

 private:
  IoError error_;
  bool failed_ = false;
};

using IoStatus = IoResult<void>;

}  // namespace hesto
