// RoomStates: the cached state of each subsystem room, held by the Backend
// without the Backend naming the rooms' types.
//
// A room keeps one value of its own type T (its cached lists, indexes, ...)
// in a slot keyed by that type: `backend.rooms.get<PropertySearchCache>()`
// makes it default-built on first use and answers the same object after.
// Only the room that owns T reads or writes it (by convention through one
// accessor function of the room), and only under the backend mutex. The
// slots live as long as the Backend; a replaced store connection leaves them
// in place, so each room checks its freshness through the store's change
// tracking as before.
#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace hesto {

class RoomStates {
 public:
  // The slot of type T, default-built on first use. T must be
  // default-constructible.
  // Requires: the backend mutex is held.
  template <class T>
  T& get() {
    std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace hesto
