// The clean-up of what install attempts cut short left beside the program
// folder.
#pragma once

#include "files/file_system.h"
#include "updater/program_install.h"

namespace hesto {

// Removes the scratch that earlier install attempts left beside the program
// folder when they were cut short: a folder (not a link) at the usual scratch
// name or at that name with "-<8 hex>", that holds the mark as a regular file
// which no running attempt holds locked (the mark is taken away under its
// lock, FileSystem::remove_unlocked_file, before the rest goes); and an
// empty folder at those names (an attempt cut short before its mark was
// made durable). What releases before the mark left goes too: a regular
// file (not a link) at the usual name or the name with "-<8 hex>", each
// followed by ".zip", and a folder without the mark at the name with
// "-<8 hex>". Anything else at those names, and anything but those names,
// is never touched; the
// removal never leaves the scratch's file system (a mount at the name itself
// included) nor follows a link. Nothing
// is done unless the program folder holds kProgramMarkerName as a regular
// file: an attempt whose old program could not be moved back left it in its
// scratch, the only copy. Logs each removal at INFO "update: earlier scratch
// removed ({})", and at WARN "update: scratch not removed ({})" what could
// not be removed.
void remove_earlier_update_scratch(const InstallLayout& layout, FileSystem& fs);

}  // namespace hesto
