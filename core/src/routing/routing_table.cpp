// The operations of this build: the rooms' route lists joined. An operation
// whose handler is not built has no row and answers UNKNOWN_COMMAND like any
// unknown name. A room with operations adds one line here.
#include "service/dispatcher.h"

#include "backup/backup_routes.h"
#include "clients/client_routes.h"
#include "deals/deal_routes.h"
#include "devseed/devseed_routes.h"
#include "diagnostics/diagnostics_routes.h"
#include "media/media_item.h"
#include "media/media_routes.h"
#include "properties/property_routes.h"
#include "service/service_routes.h"

namespace hesto {

const DispatchTable& standard_dispatch_table() {
  static const DispatchTable table = join_route_lists(
      {
          service_routes(),
          property_routes(),
          media_routes(),
          client_routes(),
          deal_routes(),
          devseed_routes(),
          backup_routes(),
          diagnostics_routes(),
      },
      remove_media_files);
  return table;
}

}  // namespace hesto
