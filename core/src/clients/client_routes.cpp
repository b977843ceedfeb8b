#include "clients/client_routes.h"

namespace hesto {

std::span<const Route> client_routes() {
  // None built yet: each operation is a Route row of this room.
  return {};
}

}  // namespace hesto
