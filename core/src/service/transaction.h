// The one way the back end changes the office's data in a transaction.
//
// run_transaction opens "BEGIN IMMEDIATE" on the Backend's store, runs the
// body, commits, and only then runs the effects the body queued on its
// AfterCommit (media files to remove, changes of the memory-only session).
// The idempotent frame of the mutating operations, the security writes and
// the demo data all go through it, so a change and its effects are either
// both in place or neither.
//
// - A connection still inside an earlier transaction is reset first
//   (reset_connection).
// - A failure of the begin or the commit is answered as storage_error.
// - A failed body, a failed commit and an exception leaving the body (which
//   is passed on) all leave the connection outside any transaction through
//   reset_connection, and drop the queued effects unrun.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "service/after_commit.h"

namespace hesto {

struct Backend;

// The transaction step itself: `body` answers a Status; see above. Media
// removals queued by the body go through `remover` (none when null).
// Requires: the backend mutex is held.
Status commit_transaction(Backend& backend, MediaFileRemover remover,
                          const std::function<Status(AfterCommit& effects)>& body);

// run_transaction(backend, remover, [&](AfterCommit& effects) -> Result<T> {...})
// answers the body's Result<T> once committed and the effects have run, or
// the failure.
// Requires: the backend mutex is held.
template <class Body>
auto run_transaction(Backend& backend, MediaFileRemover remover, Body&& body)
    -> std::invoke_result_t<Body&, AfterCommit&> {
  using Answer = std::invoke_result_t<Body&, AfterCommit&>;
  std::optional<Answer> answer;
  Status done = commit_transaction(backend, remover, [&](AfterCommit& effects) -> Status {
    answer.emplace(body(effects));
    if (!answer->ok()) return answer->error();
    return ok_status();
  });
  if (!done.ok()) return std::move(done).error();
  return std::move(*answer);
}

}  // namespace hesto
