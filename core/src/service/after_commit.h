// AfterCommit: the effects of a running operation that must happen only once
// its change is committed, queued in order and run after the commit.
//
// Two kinds of effect share the one queue: the stored files of media ids to
// remove (through the DispatchTable's remover, so that a rolled-back change
// never loses a file), and changes to the memory-only state of the Backend
// (e.g. the grants dropped with a property that was removed), which must not
// outlive a rollback either. A failed change drops the queue unrun.
//
// Outside a transaction (the plain routes, and transaction() helpers run by
// code that is not an operation) "after the commit" is right after the body
// succeeded.
//
// Thread rules: used by one operation at a time, under the backend mutex.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hesto {

struct Backend;

// Removes the stored file of one media id (and its thumbnails) through the
// Backend's FileSystem; never fails (a failure is logged).
// Requires: the backend mutex is held.
using MediaFileRemover = void (*)(Backend& backend, std::string_view media_id);

class AfterCommit {
 public:
  // Queues the removal of the stored file of `media_id`.
  void remove_media(std::string media_id);

  // Queues a change of the Backend's memory-only state.
  void change(std::function<void(Backend&)> effect);

  // The media ids queued for removal so far, in order.
  std::vector<std::string> media_ids() const;

  bool empty() const { return effects_.empty(); }

  // Drops every queued effect unrun (the change failed).
  void clear() { effects_.clear(); }

  // Runs every queued effect in the order queued and empties the queue.
  // Media removals go through `remover`; none runs when it is null.
  // Requires: the backend mutex is held and the change is committed.
  void run(Backend& backend, MediaFileRemover remover);

 private:
  struct Effect {
    std::string media_id;                     // a media removal when `change` is empty
    std::function<void(Backend&)> change;
  };
  std::vector<Effect> effects_;
};

}  // namespace hesto
