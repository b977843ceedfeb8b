// The operations of the media room: the chunked uploads and saving a copy of
// one item. (Saving a property's photos is the property room's.)
#pragma once

#include <span>

#include "service/dispatcher.h"

namespace hesto {

// Every operation this room serves, each named once.
std::span<const Route> media_routes();

}  // namespace hesto
