// The session guard on the Backend: the session state's guard with the
// current time of the Backend's clock.
#include "service/backend.h"
#include "service/session_state.h"

namespace hesto {

Status require_session_access(Backend& backend, std::optional<AccessScope> scope, bool refresh) {
  return require_session_access(backend.session, scope, refresh, backend_now(backend));
}

}  // namespace hesto
