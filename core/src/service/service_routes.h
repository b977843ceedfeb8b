// The operations of the session, office code, quick PIN, auto-lock, access grants, office profile, rules and audit log: this room's rows of the routing table
// (routing/routing_table.cpp joins the rooms' lists).
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

// Every operation this room serves, each named once.
std::span<const Route> service_routes();

}  // namespace hesto
