// The meta table: settings and small state of the office, one text value per
// dotted lower-case key (the keys and their owners are listed with the
// schema). These functions take part in the caller's transaction when one is
// open and begin none of their own. Failures through storage_error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// The value of `key`, or none when there is no row (not an error). A value
// stored as anything but text is a failure. Uses a cached statement.
// Requires: the backend mutex is held (the Backend's own connection).
Result<std::optional<std::string>> read_meta(Connection& connection, std::string_view key);

// read_meta on a connection that is not the Backend's own (the start-up
// restore reads the meta of a database it is about to set aside); leaves no
// statement cached on it.
Result<std::optional<std::string>> read_meta_plain(Connection& connection, std::string_view key);

// Inserts the row or replaces its value.
Status write_meta(Connection& connection, std::string_view key, std::string_view value);

// Removes the row. A missing key is not an error; the caller is not told
// whether a row went.
Status delete_meta(Connection& connection, std::string_view key);

}  // namespace hesto
