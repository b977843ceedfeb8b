/*
 * Returns a view of the macro's text without copying it.
 */
#include "base/app_version.h"

namespace hesto {

std::string_view app_version() { return HESTO_VERSION; }

}  // namespace hesto
