// Operations that the command service runs itself, outside the backend
// dispatcher, because they must let the backend mutex go while they copy,
// pack or unpack files (backups now; restores, the support file and media
// copies later). Each room declares its own in a list that the routing table
// joins; the service takes no lock for them and hands them a BackendAccess
// instead (Route::long_run, service/dispatcher.h), through which they hold the backend mutex for their short steps
// only.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// The backend mutex as a long operation sees it.
class BackendAccess {
 public:
  virtual ~BackendAccess() = default;
  // Runs `step` with the backend mutex held; the mutex is let go when it
  // returns (or throws).
  virtual void with_backend(const std::function<void(Backend&)>& step) = 0;
};

// A long operation: called without the backend mutex.
using LongOperation = Result<ReplyValue> (*)(BackendAccess& access, const JsonValue& payload);

// Runs `step` under the mutex and answers its result.
template <class T, class Step>
Result<T> under_backend(BackendAccess& access, Step&& step) {
  Result<T> result = core_error("INTERNAL", "");
  access.with_backend([&](Backend& backend) { result = step(backend); });
  return result;
}

}  // namespace hesto
