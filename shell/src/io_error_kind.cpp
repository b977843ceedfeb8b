/*
 * Turns an error code into a fixed name by its errno value, once its category is known to count in
 * errno values.
 */
#include "io_error_kind.h"

#include <cerrno>

namespace hesto {

// Every result views a string literal, so it stays valid after the call.
std::string_view io_error_kind_name(std::error_code error) {
  // Other categories may give the same number another meaning.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return "Other";
  }
  switch (error.value()) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case EXDEV: return "CrossesDevices";
    case EBUSY: return "ResourceBusy";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case ETXTBSY: return "ExecutableFileBusy";
    // On Linux EAGAIN has the same value and lands here; its own case would not compile.
    case EWOULDBLOCK: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case ENOMEM: return "OutOfMemory";
    case EMLINK: return "TooManyLinks";
    case ESTALE: return "StaleNetworkFileHandle";
    // Value 0, no error, also ends here, as does EIO.
    default: return "Other";
  }
}

}  // namespace hesto
