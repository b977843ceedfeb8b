/*
 * Turns the errno of a failed system call into an error value, then sorts that number into a kind,
 * a log name or the system's text on request. Only the number is stored, so errno has to be
 * captured before another call overwrites it.
 */
#include "files/io_error.h"

#include <cerrno>
#include <cstring>

namespace hesto {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::FileTooLarge: return "FileTooLarge";
    case IoErrorKind::ResourceBusy: return "ResourceBusy";
    case IoErrorKind::CrossesDevices: return "CrossesDevices";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new kind lacks its name.
  return "Other";
}

// Several numbers may share one kind: EACCES and EPERM both give PermissionDenied, so telling them
// apart takes `code`.
IoErrorKind IoError::kind() const {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EBUSY:
    case ETXTBSY: return IoErrorKind::ResourceBusy;
    case EXDEV: return IoErrorKind::CrossesDevices;
    case EINVAL:
    case ENAMETOOLONG: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    // ELOOP and EWOULDBLOCK, for example, land here, so callers compare `code` for those.
    default: return IoErrorKind::Other;
  }
}

std::string IoError::describe() const {
  // The returned std::string copies the text before this buffer goes away.
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

// With errno 0 the code becomes EIO, whose kind is Other, so a failure never carries 0.
IoError last_io_error() { return IoError{errno != 0 ? errno : EIO}; }

}  // namespace hesto
