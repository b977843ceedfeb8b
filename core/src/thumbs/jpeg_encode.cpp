#include "thumbs/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace hesto {

namespace {

constexpr std::size_t kInitialReserve = 65536;

// The destination: a std::string that grows as the encoder fills it.
struct StringDestination {
  jpeg_destination_mgr manager;
  std::string* out;
};

void destination_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->out->resize(kInitialReserve);
  d->manager.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
  d->manager.free_in_buffer = d->out->size();
}

boolean destination_grow(j_compress_ptr cinfo) {
  // Called when the whole buffer is full.
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  std::size_t used = d->out->size();
  d->out->resize(used * 2);
  d->manager.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data() + used);
  d->manager.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->out->resize(d->out->size() - d->manager.free_in_buffer);
}

struct EncodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void encode_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<EncodeError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

void encode_silent(j_common_ptr, int) {}

// Runs the encoder. Holds no object with a destructor between setjmp and
// the calls that may jump back to it.
bool run_encoder(jpeg_compress_struct* cinfo, EncodeError* error, StringDestination* dest,
                 const RgbImage* image) {
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  cinfo->dest = &dest->manager;
  cinfo->image_width = image->width;
  cinfo->image_height = image->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  for (int c = 0; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(cinfo, kThumbnailJpegQuality, TRUE);
  cinfo->write_JFIF_header = TRUE;
  cinfo->JFIF_major_version = 1;
  cinfo->JFIF_minor_version = 2;
  cinfo->density_unit = 0;
  cinfo->X_density = 1;
  cinfo->Y_density = 1;
  cinfo->write_Adobe_marker = FALSE;
  cinfo->optimize_coding = FALSE;
  cinfo->restart_interval = 0;
  cinfo->restart_in_rows = 0;
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW rows[16];
    JDIMENSION count = 0;
    while (count < 16 && cinfo->next_scanline + count < cinfo->image_height) {
      rows[count] = const_cast<JSAMPROW>(image->rgb.data() +
                                         (cinfo->next_scanline + count) * stride);
      ++count;
    }
    jpeg_write_scanlines(cinfo, rows, count);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

// The encoder writes its quantization tables before the frame header; the
// thumbnails carry the frame header first. Moves the SOF0 segment in front
// of the first DQT segment. Every segment stays byte for byte as written.
bool frame_header_first(std::string& jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  std::size_t at = 2;  // after SOI
  std::size_t first_dqt = std::string::npos;
  while (at + 4 <= jpeg.size()) {
    if (byte(at) != 0xFF) return false;
    std::uint8_t marker = byte(at + 1);
    std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
    if (at + 2 + length > jpeg.size()) return false;
    if (marker == 0xDB && first_dqt == std::string::npos) first_dqt = at;
    if (marker == 0xC0) {
      if (first_dqt == std::string::npos) return true;  // already in place
      std::string frame = jpeg.substr(at, 2 + length);
      // Shift [first_dqt, at) to the back by the frame's length and put the
      // frame in front.
      std::memmove(jpeg.data() + first_dqt + frame.size(), jpeg.data() + first_dqt,
                   at - first_dqt);
      std::memcpy(jpeg.data() + first_dqt, frame.data(), frame.size());
      return true;
    }
    if (marker == 0xDA) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace

std::optional<std::string> encode_thumbnail_jpeg(const RgbImage& image) {
  if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535)
    return std::nullopt;
  if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    return std::nullopt;
  std::string out;
  out.reserve(kInitialReserve);
  jpeg_compress_struct cinfo;
  EncodeError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = encode_error_exit;
  error.manager.emit_message = encode_silent;
  StringDestination dest;
  dest.manager.init_destination = destination_init;
  dest.manager.empty_output_buffer = destination_grow;
  dest.manager.term_destination = destination_term;
  dest.out = &out;
  if (!run_encoder(&cinfo, &error, &dest, &image)) return std::nullopt;
  if (!frame_header_first(out)) return std::nullopt;
  return out;
}

}  // namespace hesto
