// The diagnostics summary: a technical picture of this installation for
// whoever helps the office (program, system, database counts, the state of
// the automatic backups, disk), holding nothing of the office's records and
// no secret.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_writer.h"

namespace hesto {

struct Backend;

// The first column of the first row of `sql` on the Backend's connection as
// a signed 64-bit integer; -1 when the statement cannot be prepared or run
// or yields no row (the failure is dropped without a log line).
// Requires: the backend mutex is held.
std::int64_t query_single_number(Backend& backend, std::string_view sql);

// {appVersion, os, arch, generatedAt, schemaVersion, counts, backup, disk,
// utcOffsetMinutes, restoreRecovery}. Never fails: what cannot be read is
// -1, null or an empty list.
// Requires: the backend mutex is held.
ReplyValue build_diagnostics_summary(Backend& backend);

}  // namespace hesto
