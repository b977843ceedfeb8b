// The operations of backups: this room's rows of the routing table
// (routing/routing_table.cpp joins the rooms' lists).
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

// backup_create and backup_create_locked (long operations with a save
// dialog), backup_list, backup_inspect (open dialog unless the page names a
// file of the backups folder), backup_restore (a long operation with an open
// dialog, the same way) and backup_status.
std::span<const Route> backup_routes();

}  // namespace hesto
