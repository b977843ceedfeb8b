// The operations of the developer demo data (developer mode only): this room's rows of the routing table
// (routing/routing_table.cpp joins the rooms' lists).
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

// Every operation this room serves, each named once.
std::span<const Route> devseed_routes();

}  // namespace hesto
