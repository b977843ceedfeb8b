// Operations that the command service runs itself, outside the backend
// dispatcher, because they must let the backend mutex go while they copy,
// pack or unpack files (backups now; restores, the support file and media
// copies later). Each room declares its own in a list that the routing table
// joins; the service takes no lock for them and hands them a BackendAccess
// instead (Route::long_run, service/dispatcher.h), through which they hold the backend mutex for their short steps
// only.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <span>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// The backend mutex as a long operation sees it: each short step runs with
// the mutex held, and the mutex is let go when the step returns (or throws).
class BackendAccess {
 public:
  virtual ~BackendAccess() = default;

  // Runs `step(Backend&)` with the backend mutex held and answers what it
  // answers (nothing for a step that answers nothing).
  template <class Step>
  auto with_backend(Step&& step) {
    using Answer = std::invoke_result_t<Step&, Backend&>;
    if constexpr (std::is_void_v<Answer>) {
      run_locked([&](Backend& backend) { step(backend); });
    } else {
      std::optional<Answer> answer;
      run_locked([&](Backend& backend) { answer.emplace(step(backend)); });
      return std::move(*answer);
    }
  }

 protected:
  virtual void run_locked(const std::function<void(Backend&)>& step) = 0;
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
