/*
 * Publishes the property operations as a table of routes. Each entry ties the name a caller sends
 * to its function, which payload_steps takes as a template argument. Entries that change data are
 * marked mutating and keep the default guard.
 */
#include "properties/property_routes.h"

#include "properties/property_operations.h"

namespace hesto {

std::span<const Route> property_routes() {
  // Static, because the returned span only points at the array; with an ordinary local array it
  // would dangle as soon as the function returned.
  static const Route kRoutes[] = {
    {.name = "property_save", .mutating = true, .steps = payload_steps<apply_property_save>},
    {.name = "property_archive", .mutating = true, .steps = payload_steps<apply_property_archive>},
    {.name = "property_restore", .mutating = true, .steps = payload_steps<apply_property_restore>},
    {.name = "property_remove_archived", .mutating = true, .steps = payload_steps<apply_property_remove_archived>},
    {.name = "properties_list", .guard = kNoGuard, .steps = payload_steps<handle_properties_list>},
    {.name = "properties_list_compact", .guard = kNoGuard, .steps = payload_steps<handle_properties_list_compact>},
    {.name = "properties_search", .guard = kNoGuard, .steps = payload_steps<handle_properties_search>},
    {.name = "property_editor", .guard = kNoGuard, .steps = payload_steps<handle_property_editor>},
    {.name = "property_owner", .guard = kNoGuard, .steps = payload_steps<handle_property_owner>},
    {.name = "property_prices", .guard = kNoGuard, .steps = payload_steps<handle_property_prices>},
  };
  return kRoutes;
}

}  // namespace hesto
