// IoError and IoResult: the failure of one file-system call, as a value.
//
// An IoError keeps the system's error number; its kind() sorts the numbers
// into the few cases callers branch on, and kind_name() is the English name
// of the kind written into log lines ("folder not flushed: NotFound").
// Callers that answer the user turn an IoError into a CoreError themselves.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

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
using IoResult = Expected<T, IoError>;

using IoStatus = IoResult<void>;

}  // namespace hesto
