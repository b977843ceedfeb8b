// The two repairs open_store runs on every open (run_data_fixups, declared
// in store/store_open.h) for rows written by earlier builds. They read the
// records of the properties and deals rooms, so they live above them. Each picks only rows that still need the repair, so running it again
// over repaired data changes nothing; neither keeps a record of having run.
// Each runs in its own transaction (BEGIN DEFERRED); on any failure it rolls
// back, writes one WARN line naming the error code and returns, so the open
// goes on with the data as it was before that repair.
//
// Requires: no transaction open on `connection`; runs before the connection is
// handed to anyone else.
#pragma once

#include "store/sqlite_connection.h"

namespace hesto {

// Recomputes the plot key of every keyed property with the current
// normalisation, oldest listing first; a property whose new key another
// property already holds keeps its old key.
void refresh_plot_keys(Connection& connection);

// Gives receipts, refunds and returns of deals that lack their entry stamps
// the times of the matching audit rows.
void stamp_early_entries(Connection& connection);

}  // namespace hesto
