// The finance page: its answer computed from the prepared rows of all deals,
// which live in the Backend between requests and are refreshed from the
// change set of the `deals` table.
//
// Requires: the backend mutex is held.
#pragma once

#include <optional>
#include <vector>

#include "deals/finance_page_build.h"
#include "deals/finance_row.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// The cache of the finance page: the rows of all deals by sort_key
// descending, and the computation of the last request over exactly these
// rows (reused when the same query comes again and no deal changed).
struct FinanceCache {
  std::vector<FinanceRow> rows;
  struct Last {
    FinanceQuery query;
    FinancePageBuild build;
  };
  std::optional<Last> last;
};

// The Backend's slot of this room (backend.rooms.get<FinanceRoomState>()):
// absent at start-up and after any request that failed midway.
struct FinanceRoomState {
  std::optional<FinanceCache> cache;
};

// The finance page for `query`: the session with the `finance` grant (not
// extended); the rows brought up to date (a full ordered read when the cache
// is absent, the tracking was reinstalled or more than 256 deals changed;
// otherwise only the changed deals are read again); the answer built; the
// cache put back only when no transaction is open; the page's deals and the
// focus deal read in full. Any failure leaves the cache absent.
Result<ReplyValue> finance_page(Backend& backend, std::optional<FinanceCache>& cache, const FinanceQuery& query);

// Every deal's row, read afresh in one ordered pass.
Result<std::vector<FinanceRow>> load_all_finance_rows(Backend& backend);

}  // namespace hesto
