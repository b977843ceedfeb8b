// Baseline JPEG encoding of thumbnails (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "thumbs/pixel_image.h"

namespace hesto {

inline constexpr int kThumbnailJpegQuality = 80;

// Encodes an 8-bit RGB raster as a baseline JFIF file in memory. The
// segments come in this order: SOI; APP0 "JFIF" version 1.02, density unit 0,
// density 1 × 1, no thumbnail; SOF0 (8-bit, three components Y/Cb/Cr with ids
// 1/2/3, each sampled 1 × 1, Y on quantization table 0 and Cb/Cr on table 1);
// DQT of table 0; DQT of table 1; DHT of DC 0, AC 0, DC 1, AC 1; SOS; the
// entropy-coded data; EOI. Quantization: the example tables of T.81 Annex K
// scaled for quality 80 ((v·40 + 50) / 100, clamped to 1..255); Huffman: the
// typical tables of Annex K. No restart interval, no other metadata.
// None when a side is outside 1 … 65,535 or the encoder fails.
std::optional<std::string> encode_thumbnail_jpeg(const RgbImage& image);

}  // namespace hesto
