/*
 * Binds each client and reminder request name to its guard and steps. Rows with route_steps name a
 * payload reader and then the operation; those with payload_steps name the operation alone. Only
 * the save and the three reminder changes are marked mutating.
 */
#include "clients/client_routes.h"

#include "clients/client_operations.h"

namespace hesto {

std::span<const Route> client_routes() {
  // Static because the returned span only points at the rows; an ordinary local array would be
  // gone once the function returned.
  static const Route kRoutes[] = {
      {.name = "client_save", .mutating = true, .guard = kSessionGuard,
       .steps = route_steps<read_client_save_input, save_client>},
      {.name = "clients_list", .guard = kSessionGuard, .steps = payload_steps<list_clients>},
      {.name = "client_twin", .guard = kSessionGuard, .steps = route_steps<read_client_twin_input, client_twin>},
      {.name = "clients_page", .guard = kSessionGuard, .steps = route_steps<parse_clients_query, clients_page>},
      {.name = "reminders_list", .guard = kSessionGuard, .steps = payload_steps<list_reminders>},
      {.name = "reminder_set", .mutating = true, .guard = kSessionGuard,
       .steps = route_steps<read_reminder_set_input, set_reminder>},
      {.name = "reminder_postpone", .mutating = true, .guard = kSessionGuard,
       .steps = route_steps<read_reminder_postpone_input, postpone_reminder>},
      {.name = "reminder_done", .mutating = true, .guard = kSessionGuard,
       .steps = route_steps<read_reminder_done_input, finish_reminder>},
  };
  return kRoutes;
}

}  // namespace hesto
