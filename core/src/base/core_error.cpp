/*
 * Builds CoreError values with no field errors; the owned variant still copies the code.
 */
#include "base/core_error.h"

namespace hesto {

CoreError core_error(std::string_view code, std::string_view message) {
  return CoreError{std::string(code), std::string(message), {}};
}

CoreError core_error_owned(std::string_view code, std::string&& message) {
  return CoreError{std::string(code), std::move(message), {}};
}

}  // namespace hesto
