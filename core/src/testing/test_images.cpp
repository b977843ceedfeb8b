/*
 * Encodes synthetic images in memory with libpng, libjpeg and libwebp, and decodes a JPEG back to
 * samples for checking. The encoders that take a PixelFn call it once per pixel, row by row from
 * the top, and read one sample per channel from its result. An EXIF block, such as the one
 * exif_with_orientation builds, goes unchanged into the PNG and WebP chunks but needs a prefix in
 * JPEG. PNG and WebP encoding failures throw, while a JPEG that cannot be decoded gives nullopt.
 */
#include "testing/test_images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace hesto::testing {

namespace {

// Byte i takes bits 8*i and up, so the lowest byte comes first: 10 becomes 0A 00 00 00.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string exif_with_orientation(int orientation) {
  // "II" marks little-endian order, 42 is the TIFF signature, and 8 is the offset of the first
  // directory, right after this header. The brace lists keep the zero bytes, at which a plain
  // literal would end.
  std::string tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  tiff += std::string{1, 0};                                  // one entry
  tiff += std::string{0x12, 0x01, 3, 0, 1, 0, 0, 0};          // tag 0x0112, SHORT, count 1
  // A SHORT fits in the entry's four-byte value field, so it is stored there directly, low byte
  // first: orientation 6 gives 06 00 00 00.
  tiff += std::string{static_cast<char>(orientation), 0, 0, 0};
  tiff += std::string(4, '\0');                               // no next directory
  return tiff;
}

std::string make_png(std::uint32_t width, std::uint32_t height, int channels, int depth,
                     const PixelFn& pixel, std::optional<std::string> exif) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, where they become an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encoding failed");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  // Indexed by channel count, so slot 0 is only a filler: 3 channels select RGB.
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, depth, kTypes[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  // Must be set before png_write_info, which writes the chunk out ahead of the pixels.
  if (exif)
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()),
                   reinterpret_cast<png_bytep>(exif->data()));
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels * (depth / 8));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::vector<std::uint16_t> s = pixel(x, y);
      for (int c = 0; c < channels; ++c) {
        // Index of the sample within the row. At 16 bits each sample takes two bytes: x = 2 and c
        // = 1 with 3 channels give i = 7, stored in bytes 14 and 15.
        std::size_t i = static_cast<std::size_t>(x) * channels + c;
        if (depth == 16) {
          row[2 * i] = static_cast<std::uint8_t>(s[c] >> 8);  // PNG is big-endian
          row[2 * i + 1] = static_cast<std::uint8_t>(s[c] & 0xFF);
        } else {
          row[i] = static_cast<std::uint8_t>(s[c]);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string make_flat_png(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& samples) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encoding failed");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const int channels = static_cast<int>(samples.size());
  png_set_IHDR(png, info, width, height, 8, kTypes[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  // Repeats the pixel across one row, which then serves for the whole height: samples 10, 20, 30
  // at width 2 give 10 20 30 10 20 30.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = samples[i % channels];
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string make_jpeg(std::uint32_t width, std::uint32_t height, int channels,
                      const PixelFn& pixel, std::optional<std::string> exif, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // Starting from null makes libjpeg allocate the output buffer and replace it as the data grows.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Overrides the chroma subsampling that jpeg_set_defaults chooses for colour, so it must follow
  // that call and precede jpeg_start_compress.
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  if (exif) {
    // The explicit length 6 keeps both NUL bytes of the prefix. The marker has to be written after
    // compression starts and before the first scanline.
    std::string app1 = std::string("Exif\0\0", 6) + *exif;
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::vector<std::uint16_t> s = pixel(x, y);
      for (int c = 0; c < channels; ++c) row[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>(s[c]);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Finishing flushes the last bytes and sets the final buffer and size, so neither may be read
  // earlier.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  // jpeg_destroy_compress leaves the memory destination's buffer to the caller, and libjpeg got it
  // from malloc.
  std::free(buffer);
  return out;
}

std::string make_webp(std::uint32_t width, std::uint32_t height, int channels, bool lossless,
                      const PixelFn& pixel, std::optional<std::string> exif) {
  // The libwebp calls below take the whole image at once, so all rows are gathered first, without
  // padding between them.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::vector<std::uint16_t> s = pixel(x, y);
      for (int c = 0; c < channels; ++c)
        pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] = static_cast<std::uint8_t>(s[c]);
    }
  std::uint8_t* encoded = nullptr;
  std::size_t size = 0;
  const int stride = static_cast<int>(width) * channels;
  // The lossless RGBA call may still change the colour of fully transparent pixels, as libwebp's
  // simple functions do not preserve it.
  if (channels == 4)
    size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &encoded)
                    : WebPEncodeRGBA(pixels.data(), width, height, stride, 90, &encoded);
  else
    size = lossless ? WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &encoded)
                    : WebPEncodeRGB(pixels.data(), width, height, stride, 90, &encoded);
  if (size == 0) throw std::runtime_error("webp encoding failed");
  std::string simple(reinterpret_cast<char*>(encoded), size);
  WebPFree(encoded);
  if (!exif) return simple;
  // The extended container: VP8X, the image chunk(s) of the simple file, EXIF.
  std::string body = "WEBP";
  body += "VP8X";
  // The VP8X payload is ten bytes: one of flags, three reserved, and three each for canvas width
  // and height.
  put_le32(body, 10);
  std::uint8_t flags = 0x08;                    // EXIF
  if (channels == 4) flags |= 0x10;             // alpha
  body.push_back(static_cast<char>(flags));
  body += std::string(3, '\0');
  // The canvas size is stored minus one in 24 bits, low byte first: width 640 is kept as 639,
  // bytes 7F 02 00.
  for (std::uint32_t v : {width - 1, height - 1})
    for (int i = 0; i < 3; ++i) body.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  // Drops the simple file's own 12-byte start ("RIFF", size, "WEBP") and copies the chunks after
  // it with their headers and padding.
  body += simple.substr(12);
  body += "EXIF";
  put_le32(body, static_cast<std::uint32_t>(exif->size()));
  body += *exif;
  // RIFF chunks start on even offsets. The pad byte is not counted in the EXIF size written above,
  // but it does count in the RIFF size below.
  if (exif->size() & 1) body.push_back('\0');
  std::string out = "RIFF";
  // The RIFF size covers everything after itself, including the "WEBP" that opens the body.
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::optional<PlainJpeg> read_plain_jpeg(const std::string& jpeg) {
  struct Error {
    // Must stay the first member: the error handler casts libjpeg's pointer to the manager back to
    // the enclosing Error.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  } error;
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&error.manager);
  // Replaces libjpeg's default handler, which would end the process, with a jump to the setjmp
  // below.
  error.manager.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<Error*>(c->err)->jump, 1);
  };
  PlainJpeg out;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output dimensions are settled by jpeg_start_decompress, so they are read only after it.
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = cinfo.output_components;
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each read advances output_scanline, which both places the next row and ends the loop:
    // scanline 2 of a 4-pixel-wide RGB image starts at sample 24.
    JSAMPROW r = out.samples.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * out.channels;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace hesto::testing
