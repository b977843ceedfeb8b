// The operations of the deals, receipts, refunds and finance: this room's rows of the routing table
// (routing/routing_table.cpp joins the rooms' lists).
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

// Every operation this room serves, each named once.
std::span<const Route> deal_routes();

}  // namespace hesto
