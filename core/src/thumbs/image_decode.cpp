/*
 * Turns the bytes of a JPEG, PNG or WebP image into a raster with its size and EXIF orientation.
 * decode_image picks a decoder by the first bytes; each decoder reads the header, refuses too many
 * pixels, allocates the raster, has the library fill it and then hands it over. libjpeg and libpng
 * report errors by longjmp, so their header and pixel reading runs in small functions that each
 * call setjmp and return false, while the callers own the C++ objects. JpegError and PngContext
 * carry the reason for a failure across the jump.
 */
#include "thumbs/image_decode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "thumbs/exif_orientation.h"

namespace hesto {

std::string_view thumbnail_failure_kind_name(ThumbnailFailure failure) {
  switch (failure) {
    case ThumbnailFailure::Unsupported: return "Unsupported";
    case ThumbnailFailure::Corrupt: return "Corrupt";
    case ThumbnailFailure::TooLarge: return "TooLarge";
    case ThumbnailFailure::Io: return "Io";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "Corrupt";
}

// Each length is tested before the bytes are read, so a short or empty head gives none.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ImageFormat::Jpeg;
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return std::nullopt;
}

namespace {

using DecodeResult = Expected<DecodedImage, ThumbnailFailure>;

// Multiplies in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. Exactly
// kMaxDecodedPixels is still allowed.
bool too_many_pixels(std::uint32_t w, std::uint32_t h) {
  return static_cast<std::uint64_t>(w) * h > kMaxDecodedPixels;
}

// Makes the raster, or TooLarge when it alone passes the memory limit or
// cannot be allocated.
Expected<PixelImage, ThumbnailFailure> allocate_raster(std::uint32_t w, std::uint32_t h,
                                                       PixelLayout layout, int depth) {
  // An image within the pixel limit can still fail here: 50,000,000 pixels take 150,000,000 bytes
  // as 8-bit RGB, but 400,000,000 as 16-bit RGBA, over the limit of 268,435,456.
  std::uint64_t bytes = static_cast<std::uint64_t>(w) * h * layout_channels(layout) * (depth / 8);
  if (bytes > kDecodeMemoryLimit) return ThumbnailFailure::TooLarge;
  try {
    return make_pixel_image(w, h, layout, depth);
  } catch (const std::bad_alloc&) {
    return ThumbnailFailure::TooLarge;
  }
}

// ---- JPEG -----------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg keeps a pointer to it, which the callbacks cast back to
  // JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  ThumbnailFailure failure = ThumbnailFailure::Corrupt;
};

// Sorts libjpeg's error codes: memory and size limits are TooLarge, features the library lacks are
// Unsupported, and any other code counts as damaged data.
ThumbnailFailure jpeg_failure_of(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return ThumbnailFailure::TooLarge;
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
      return ThumbnailFailure::Unsupported;
    default:
      return ThumbnailFailure::Corrupt;
  }
}

// libjpeg requires that error_exit does not return. The failure is stored before the jump, for
// decode_jpeg to read once the helper has returned false.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  e->failure = jpeg_failure_of(e->manager.msg_code);
  std::longjmp(e->jump, 1);
}

// Warnings pass, except those of data that end early: libjpeg would fill the
// rest with grey, and a truncated photo is damaged.
void jpeg_message(j_common_ptr cinfo, int level) {
  // Level -1 marks a warning; levels from 0 up are trace messages.
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (e->manager.msg_code == JWRN_JPEG_EOF || e->manager.msg_code == JWRN_HIT_MARKER) {
    e->failure = ThumbnailFailure::Corrupt;
    std::longjmp(e->jump, 1);
  }
}

// What jpeg_start learns. width and height are the image's own; the out_ fields are those after
// DCT scaling and stay 0 when too_many_pixels is set.
struct JpegHeader {
  std::uint32_t width = 0, height = 0;
  std::uint32_t out_width = 0, out_height = 0;
  int components = 0;
  bool cmyk = false;
  bool adobe_inverted = false;
  std::optional<int> orientation;
  bool too_many_pixels = false;
};

// Reads the header and starts the decompression. No object with a
// destructor lives between setjmp and the library calls that may jump.
bool jpeg_start(jpeg_decompress_struct* cinfo, JpegError* error, const std::uint8_t* data,
                std::size_t size, ReduceBoundFn reduce_bound_of, JpegHeader* header) {
  if (setjmp(error->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  // Must come before jpeg_read_header, which otherwise skips APP1 segments. 0xFFFF keeps a segment
  // of any length whole.
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  header->width = cinfo->image_width;
  header->height = cinfo->image_height;
  if (too_many_pixels(header->width, header->height)) {
    header->too_many_pixels = true;
    // True although nothing was started: the caller must test too_many_pixels before it uses the
    // output size.
    return true;
  }
  // Other metadata, such as XMP, also travels in APP1, hence the test of the prefix. The first
  // EXIF segment decides, even if its orientation cannot be read.
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      header->orientation = exif_orientation({m->data, m->data_length});
      break;
    }
  }
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      break;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so decode_jpeg does that last
    // step itself.
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      header->cmyk = true;
      header->adobe_inverted = cinfo->saw_Adobe_marker;
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      break;
  }
  const std::uint32_t reduce_bound =
      reduce_bound_of ? reduce_bound_of(header->width, header->height) : 0;
  if (reduce_bound != 0) {
    FitSize target = fit_inside(header->width, header->height, reduce_bound);
    // Tries the strongest reduction first. For 4000x3000 and a target of 1000x750, 1/8 gives
    // 500x375, too small, and 1/4 gives 1000x750, which fits. The sides round up as libjpeg rounds
    // its output size; if no scale fits, the image decodes at full size.
    for (unsigned denom : {8u, 4u, 2u}) {
      std::uint32_t w = (header->width + denom - 1) / denom;
      std::uint32_t h = (header->height + denom - 1) / denom;
      if (w >= target.width && h >= target.height) {
        cinfo->scale_num = 1;
        cinfo->scale_denom = denom;
        break;
      }
    }
  }
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(cinfo);
  // The output fields are valid only after jpeg_start_decompress, which computes them from the
  // scale and colour space set above.
  header->out_width = cinfo->output_width;
  header->out_height = cinfo->output_height;
  header->components = cinfo->output_components;
  return true;
}

bool jpeg_read_rows(jpeg_decompress_struct* cinfo, JpegError* error, std::uint8_t* out,
                    std::size_t stride) {
  // Sets the jump target anew: the one set in jpeg_start died when that function returned, and
  // jumping to it would be undefined.
  if (setjmp(error->jump)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[8];
    // Near the end the spare pointers repeat the last row, so all stay inside the buffer: with 10
    // rows and 8 read, they are rows 8, 9, 9 and so on. libjpeg may return fewer rows than asked,
    // so the loop goes by output_scanline.
    for (int i = 0; i < 8; ++i)
      rows[i] = out + static_cast<std::size_t>(std::min<JDIMENSION>(cinfo->output_scanline + i,
                                                                    cinfo->output_height - 1)) *
                          stride;
    jpeg_read_scanlines(cinfo, rows, 8);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

DecodeResult decode_jpeg(std::span<const std::uint8_t> data, ReduceBoundFn reduce_bound_of) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_error_exit;
  error.manager.emit_message = jpeg_message;
  JpegHeader header;
  struct Destroy {
    jpeg_decompress_struct* c;
    ~Destroy() { jpeg_destroy_decompress(c); }
  };
  // jpeg_create_decompress runs inside jpeg_start and sets `mem` up first;
  // a struct it never set up is not destroyed.
  cinfo.mem = nullptr;
  if (!jpeg_start(&cinfo, &error, data.data(), data.size(), reduce_bound_of, &header)) {
    if (cinfo.mem) jpeg_destroy_decompress(&cinfo);
    return error.failure;
  }
  // Covers every return from here on. An error in jpeg_read_rows jumps within that function, so it
  // never skips this destructor.
  Destroy destroy{&cinfo};
  if (header.too_many_pixels) return ThumbnailFailure::TooLarge;
  PixelLayout layout = header.components == 1 ? PixelLayout::Grey : PixelLayout::Rgb;
  auto raster = allocate_raster(header.out_width, header.out_height, layout, 8);
  if (!raster) return raster.error();
  std::vector<std::uint8_t> cmyk;
  std::uint8_t* target = raster->bytes.data();
  // For CMYK this is 4 bytes a pixel, matching the temporary buffer below and not the RGB raster.
  std::size_t stride = static_cast<std::size_t>(header.out_width) * header.components;
  if (header.cmyk) {
    try {
      cmyk.resize(static_cast<std::size_t>(header.out_width) * header.out_height * 4);
    } catch (const std::bad_alloc&) {
      return ThumbnailFailure::TooLarge;
    }
    target = cmyk.data();
  }
  if (!jpeg_read_rows(&cinfo, &error, target, stride)) return error.failure;
  if (header.cmyk) {
    // Adobe writes CMYK inverted (0 = full ink); plain CMYK is not.
    std::uint8_t* out = raster->bytes.data();
    for (std::size_t i = 0; i < cmyk.size(); i += 4, out += 3) {
      std::uint32_t c = cmyk[i], m = cmyk[i + 1], y = cmyk[i + 2], k = cmyk[i + 3];
      // Brings plain CMYK to the inverted form, where 255 means no ink, so that one formula serves
      // both.
      if (!header.adobe_inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // Scales the colour by the black channel; adding 127 rounds to nearest. With c = 200 and k =
      // 128: (25600 + 127) / 255 = 100.
      out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
      out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
  }
  DecodedImage image;
  // The image's own size, not that of the raster, which may have been decoded at a reduced scale.
  image.width = header.width;
  image.height = header.height;
  image.orientation = header.orientation;
  image.pixels = std::move(*raster);
  return image;
}

// ---- PNG ------------------------------------------------------------------

struct PngContext {
  // Shared by the read and memory callbacks. It must outlive the png struct, whose destruction
  // still calls png_counted_free.
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint64_t allocated = 0;
  bool limit_hit = false;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to `at`, so a large length cannot overflow.
  // png_error does not return.
  if (length > ctx->size - ctx->at) png_error(png, "unexpected end of data");
  std::memcpy(out, ctx->data + ctx->at, length);
  ctx->at += length;
}

// libpng requires that an error handler does not return; this one jumps to the latest setjmp on
// png_jmpbuf and prints nothing.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// libpng's allocations counted against the memory limit; each block carries
// its size in front.
png_voidp png_counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  if (ctx->allocated + size > kDecodeMemoryLimit) {
    // libpng reports a failed allocation like any other error; this flag lets decode_png tell
    // TooLarge from Corrupt.
    ctx->limit_hit = true;
    return nullptr;
  }
  // The size needs 8 bytes, but 16 are put in front so that the caller's pointer keeps malloc's
  // 16-byte alignment. These 16 are not counted.
  auto* block = static_cast<std::uint64_t*>(std::malloc(size + 16));
  if (!block) {
    ctx->limit_hit = true;
    return nullptr;
  }
  block[0] = size;
  ctx->allocated += size;
  return block + 2;
}

void png_counted_free(png_structp png, png_voidp p) {
  if (!p) return;
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  // Steps back over the two 8-byte words that png_counted_malloc put in front.
  auto* block = static_cast<std::uint64_t*>(p) - 2;
  ctx->allocated -= block[0];
  std::free(block);
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  int depth = 0;
  bool too_many_pixels = false;
};

bool png_start(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Lifts libpng's default limit of 1,000,000 per side, so that the pixel count decides: 2,000,000
  // x 10 is accepted here.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  if (too_many_pixels(header->width, header->height)) {
    header->too_many_pixels = true;
    return true;
  }
  // Palettes to RGB, low-depth grey to 8 bits, transparency chunks to an
  // alpha channel; 16-bit samples kept, in the machine's byte order.
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  // Lets png_read_image merge the passes of an interlaced file into full rows. Like the other
  // transformations, it must be set before png_read_update_info.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Read after the update, so they describe the rows as delivered: a palette image has 1 channel
  // in the file but 3 here, or 4 with transparency.
  header->channels = png_get_channels(png, info);
  header->depth = png_get_bit_depth(png, info);
  return true;
}

bool png_rows(png_structp png, png_infop end_info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on to the end chunk, which collects metadata stored after the pixels and makes a file
  // cut off there fail.
  png_read_end(png, end_info);
  return true;
}

std::optional<int> png_orientation(png_structp png, png_infop info) {
  png_uint_32 length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &length, &exif) != 0 && exif && length > 0)
    return exif_orientation({exif, length});
  return std::nullopt;
}

DecodeResult decode_png(std::span<const std::uint8_t> data) {
  PngContext ctx{data.data(), data.size()};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet,
                                             &ctx, png_counted_malloc, png_counted_free);
  if (!png) return ThumbnailFailure::TooLarge;
  png_infop info = png_create_info_struct(png);
  png_infop end_info = info ? png_create_info_struct(png) : nullptr;
  struct Destroy {
    png_structp* png;
    png_infop* info;
    png_infop* end_info;
    // Also right when an info struct could not be made, as libpng accepts null ones here.
    ~Destroy() { png_destroy_read_struct(png, info, end_info); }
  } destroy{&png, &info, &end_info};
  if (!info || !end_info) return ThumbnailFailure::TooLarge;
  png_set_read_fn(png, &ctx, png_read_memory);
  auto failure = [&] { return ctx.limit_hit ? ThumbnailFailure::TooLarge : ThumbnailFailure::Corrupt; };
  PngHeader header;
  if (!png_start(png, info, &header)) return failure();
  if (header.too_many_pixels) return ThumbnailFailure::TooLarge;
  // Guards the cast below, which relies on the values of PixelLayout being the channel counts 1 to
  // 4.
  if (header.channels < 1 || header.channels > 4 || (header.depth != 8 && header.depth != 16))
    return ThumbnailFailure::Unsupported;
  auto raster = allocate_raster(header.width, header.height,
                                static_cast<PixelLayout>(header.channels), header.depth);
  if (!raster) return raster.error();
  std::vector<png_bytep> rows;
  try {
    rows.resize(header.height);
  } catch (const std::bad_alloc&) {
    return ThumbnailFailure::TooLarge;
  }
  // Counted in samples, and row_bytes in bytes: 100 pixels of 16-bit RGBA make 400 samples and 800
  // bytes.
  std::size_t stride = static_cast<std::size_t>(header.width) * header.channels;
  auto* base = header.depth == 16 ? reinterpret_cast<png_bytep>(raster->words.data())
                                  : raster->bytes.data();
  std::size_t row_bytes = stride * (header.depth / 8);
  for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = base + y * row_bytes;
  if (!png_rows(png, end_info, rows.data())) return failure();
  DecodedImage image;
  image.width = header.width;
  image.height = header.height;
  // An eXIf chunk may stand before or after the image data; libpng puts the first kind in `info`
  // and the second in `end_info`. The earlier one wins if it can be read.
  image.orientation = png_orientation(png, info);
  if (!image.orientation) image.orientation = png_orientation(png, end_info);
  image.pixels = std::move(*raster);
  return image;
}

// ---- WebP -----------------------------------------------------------------

// The EXIF chunk of a RIFF WebP file, or an empty span.
std::span<const std::uint8_t> webp_exif_chunk(std::span<const std::uint8_t> data) {
  // Skips "RIFF", the file size and "WEBP"; the chunks follow.
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    std::uint32_t size = data[at + 4] | (data[at + 5] << 8) | (data[at + 6] << 16) |
                         (static_cast<std::uint32_t>(data[at + 7]) << 24);
    std::size_t body = at + 8;
    // A chunk that claims more than is left ends the search; the subtraction cannot wrap, since
    // the loop condition keeps body within the data.
    if (size > data.size() - body) return {};
    if (std::memcmp(data.data() + at, "EXIF", 4) == 0) return data.subspan(body, size);
    // Chunks are padded to even length: a body of 5 bytes takes 6.
    at = body + size + (size & 1);
  }
  return {};
}

ThumbnailFailure webp_failure_of(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return ThumbnailFailure::TooLarge;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return ThumbnailFailure::Unsupported;
    default: return ThumbnailFailure::Corrupt;
  }
}

DecodeResult decode_webp(std::span<const std::uint8_t> data) {
  WebPDecoderConfig config;
  // Fails when the library's ABI does not match the header compiled against.
  if (!WebPInitDecoderConfig(&config)) return ThumbnailFailure::Unsupported;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
  if (status != VP8_STATUS_OK) return webp_failure_of(status);
  if (config.input.has_animation) return ThumbnailFailure::Unsupported;
  const auto w = static_cast<std::uint32_t>(config.input.width);
  const auto h = static_cast<std::uint32_t>(config.input.height);
  if (too_many_pixels(w, h)) return ThumbnailFailure::TooLarge;
  PixelLayout layout = config.input.has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
  auto raster = allocate_raster(w, h, layout, 8);
  if (!raster) return raster.error();
  config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
  // Makes libwebp write straight into the raster, which stays ours; stride and size tell it the
  // bounds.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = raster->bytes.data();
  config.output.u.RGBA.stride = static_cast<int>(w * layout_channels(layout));
  config.output.u.RGBA.size = raster->bytes.size();
  status = WebPDecode(data.data(), data.size(), &config);
  // Comes before the status test so that a failed decoding is cleaned up too. It leaves external
  // memory alone.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_failure_of(status);
  DecodedImage image;
  image.width = w;
  image.height = h;
  std::span<const std::uint8_t> exif = webp_exif_chunk(data);
  if (!exif.empty()) image.orientation = exif_orientation(exif);
  image.pixels = std::move(*raster);
  return image;
}

}  // namespace

Expected<DecodedImage, ThumbnailFailure> decode_image(std::span<const std::uint8_t> data,
                                                      ReduceBoundFn reduce_bound_of) {
  // Clamped because first() with more than the span holds is undefined.
  std::optional<ImageFormat> format = sniff_image_format(data.first(std::min<std::size_t>(16, data.size())));
  if (!format) return ThumbnailFailure::Unsupported;
  try {
    switch (*format) {
      case ImageFormat::Jpeg: return decode_jpeg(data, reduce_bound_of);
      case ImageFormat::Png: return decode_png(data);
      case ImageFormat::WebP: return decode_webp(data);
    }
  } catch (const std::bad_alloc&) {
    return ThumbnailFailure::TooLarge;
  }
  return ThumbnailFailure::Unsupported;
}

}  // namespace hesto
