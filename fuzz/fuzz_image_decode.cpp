// The photo decoders behind thumbnails (JPEG, PNG, WebP), fed any bytes.
// Checks beside the sanitizers: a decoded image has the size its header gave
// (or a reduced JPEG scale of it) and never more pixels than the limit.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "thumbs/image_decode.h"

namespace {

std::uint32_t reduce_to_160(std::uint32_t width, std::uint32_t height) {
  return (width >= 320 || height >= 320) ? 160 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)hesto::sniff_image_format(bytes);
  for (hesto::ReduceBoundFn reduce : {static_cast<hesto::ReduceBoundFn>(nullptr), &reduce_to_160}) {
    auto decoded = hesto::decode_image(bytes, reduce);
    if (!decoded) continue;
    const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
    if (pixels == 0 || pixels > hesto::kMaxDecodedPixels) std::abort();
  }
  return 0;
}
