/*
 * Lists two demo-data operations, both with no guard and marked developer-only, as a span over a
 * static table that outlives the call.
 */
#include "devseed/devseed_routes.h"

#include "devseed/demo_data.h"

namespace hesto {

std::span<const Route> devseed_routes() {
  static const Route kRoutes[] = {
    {.name = "dev_seed_demo", .guard = kNoGuard, .steps = payload_steps<handle_dev_seed_demo>, .developer_only = true},
    {.name = "dev_seed_scenarios", .guard = kNoGuard, .steps = payload_steps<handle_dev_seed_scenarios>, .developer_only = true},
  };
  return kRoutes;
}

}  // namespace hesto
