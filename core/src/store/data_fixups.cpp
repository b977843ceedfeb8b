/*
 * Both functions have empty bodies, so calling them changes nothing.
 */
#include "store/data_fixups.h"

namespace hesto {

void refresh_plot_keys(Connection& connection) {}

void stamp_early_entries(Connection& connection) {}

}  // namespace hesto
