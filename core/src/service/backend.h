// Backend: the state of the open office data, handed by reference to every
// operation handler.
//
// One Backend exists per process. The start-up open builds it around the
// opened store; the CommandService owns it from then on and guards it with the
// backend mutex, so every field here is read and written by one operation at
// a time. The Backend is never rebuilt: only its `store` connection is
// replaced (reset_connection after a failed rollback, reopen_store after a
// restore, open_memory_store when a restore could not put the data back).
//
// The cached lists of the subsystem rooms (finance rows, the client match
// index, the property search entries, the client entries) are held in
// `rooms`, one slot per room type (service/room_state.h): a room adds its
// cache with no edit here, it starts empty, and is filled and checked for
// freshness only by that room (through the change tracking of the store),
// never by the dispatcher.
//
// The Backend carries the one FileSystem of the process as it carries the
// Clock: every core file operation goes through backend.fs().
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "clock/clock.h"
#include "files/file_system.h"
#include "service/room_state.h"
#include "service/session_state.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// How the start-up recovery of an interrupted restore ended; `bootstrap`
// reports it as "rolledBack", "completed" or "held".
enum class RestoreRecovery { RolledBack, Completed, Held };

struct Backend {
  // `clock` and `file_system` must not be null.
  Backend(Connection store, std::filesystem::path data_dir, std::shared_ptr<const Clock> clock,
          std::shared_ptr<FileSystem> file_system = shared_real_file_system());

  // The one FileSystem of the process; tests hand in a FaultFileSystem.
  FileSystem& fs() const { return *file_system; }

  // The data folder made ready for the media store; media file paths and the
  // removals after a commit start here.
  std::filesystem::path media_root;
  // The data folder: the database file, "backups", the check-database marker.
  std::filesystem::path data_dir;
  // Set when built; the desktop shell always builds it off. The demo-data
  // operations exist only while it is set.
  bool developer_mode = false;
  // Session, grants and wrong-code limiter; memory only.
  SessionState session;
  // The open office database with its cached statements.
  Connection store;
  // The one source of the current time of every operation.
  std::shared_ptr<const Clock> clock;
  // Other Windows accounts' data folders found at start-up (0 on Linux).
  std::uint64_t other_windows_logins = 0;
  // Set while the data are unavailable after a restore that could not put
  // them back; every operation is then refused.
  bool restore_failed = false;
  // Outcome of the start-up recovery of an interrupted restore, if one ran.
  std::optional<RestoreRecovery> restore_recovery;
  // Every file operation of the core goes through it (see fs()).
  std::shared_ptr<FileSystem> file_system;
  // The cached state of the subsystem rooms, one slot per room type.
  RoomStates rooms;
};

// The current UTC time of the Backend's clock.
inline Clock::WallTime backend_now(const Backend& backend) { return backend.clock->wall_now(); }

// A clock handle for the computer's clocks, for building a Backend.
std::shared_ptr<const Clock> shared_real_clock();

// Leaves the store connection outside any transaction. A connection in
// autocommit mode is left alone. Otherwise "ROLLBACK" runs (a failure logs
// ERROR "rollback failed: {}"); a connection still inside its transaction
// after that is replaced by a fresh open_store of its file (a failure logs
// ERROR "could not reset the database connection: {}" and keeps the old one;
// an in-memory database logs WARN "in-memory database cannot be reset").
// Never fails.
// Requires: the backend mutex is held.
void reset_connection(Backend& backend);

// Opens the data folder's "hesto.sqlite" with open_store and puts it in place
// of the current connection, clearing the restore-failed flag. On failure the
// Backend is left exactly as it was and the error is answered.
// Requires: the backend mutex is held.
Status reopen_store(Backend& backend);

// Opens an empty in-memory database with the same settings and the full
// schema (no fix-ups), puts it in place of the current connection and sets
// the restore-failed flag. On failure the Backend is left as it was.
// Requires: the backend mutex is held.
Status open_memory_store(Backend& backend);

}  // namespace hesto
