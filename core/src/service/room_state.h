// RoomStates: memory-only state that a room above the service keeps in the
// Backend (open uploads, for instance), one value per type, made on first use.
//
// Thread rules: used under the backend mutex only.
#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace hesto {

class RoomStates {
 public:
  // The room's value of type T, default-constructed on first use.
  template <class T>
  T& get() {
    std::shared_ptr<void>& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace hesto
