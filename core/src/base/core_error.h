// The error value of every fallible operation of the back end.
//
// Every operation answers either its result or one CoreError. The code is a
// fixed identifier that callers and the front end branch on; the message is an
// Arabic sentence shown to the user unchanged (never parsed, except that the
// damaged-file text of storage_error is recognised by exact comparison).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace hesto {

struct CoreError {
  std::string code;
  std::string message;
  // Request field key -> Arabic message; empty unless a field rule fills it.
  // The command service hands it to the page as `fieldErrors`.
  std::map<std::string, std::string> field_errors;

  bool operator==(const CoreError&) const = default;
};

// A CoreError holding copies of the two texts.
CoreError core_error(std::string_view code, std::string_view message);

// The same, taking over an already formatted message without copying.
CoreError core_error_owned(std::string_view code, std::string&& message);

}  // namespace hesto
