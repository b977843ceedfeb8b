#include "lossy_utf8.h"

#include <cstring>

#include "text/code_points.h"

namespace hesto {

namespace {

// Length of the well-formed sequence at `i`, or 0 when the bytes there start
// an ill-formed one; `bad` then receives how many bytes that maximal
// ill-formed prefix covers.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead == 0xE0) { need = 2; lo = 0xA0; }
  else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
  else if (lead == 0xED) { need = 2; hi = 0x9F; }
  else if (lead >= 0xEE && lead <= 0xEF) need = 2;
  else if (lead == 0xF0) { need = 3; lo = 0x90; }
  else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
  else if (lead == 0xF4) { need = 3; hi = 0x8F; }
  else { bad = 1; return 0; }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char c = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t n = sequence_length(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::string ascii_json(std::string json) {
  const size_t n = json.size();
  const std::string_view in(json);
  const auto ascii = [&](size_t k) { return static_cast<unsigned char>(in[k]) < 0x80; };
  size_t i = text::ascii_prefix_length(in);
  if (i == n) return json;  // nothing to escape: the text as it is, not a copy

  // The size of the escaped text: 6 bytes per UTF-16 unit of each character
  // above U+007F and per ill-formed sequence.
  size_t size = i;
  for (size_t k = i; k < n;) {
    if (ascii(k)) {
      ++size;
      ++k;
      continue;
    }
    size_t bad = 0;
    const size_t len = sequence_length(in, k, bad);
    size += len == 4 ? 12 : 6;
    k += len == 0 ? bad : len;
  }

  // Escaped in place, without a second buffer (a listing's text has room
  // reserved for it already): the text moves to the end of the grown buffer
  // and is read from there while the escaped text is written from the front.
  // Each step writes at least as many bytes as it reads (an ASCII byte one, a
  // sequence of 1 to 4 bytes 6 or 12), so the writing never overtakes the
  // reading and no byte is overwritten before it was read.
  const size_t shift = size - n;
  json.resize(size);
  char* const d = json.data();
  std::memmove(d + i + shift, d + i, n - i);
  const std::string_view rest(d + shift, n);  // the moved text, indexed as before
  const auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(rest[k])); };
  size_t w = i;
  const auto escape = [&](unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
    std::memcpy(d + w, e, sizeof e);
    w += sizeof e;
  };
  while (i < n) {
    // Runs of ASCII bytes, the bulk of any answer, are moved whole.
    size_t run = i;
    while (run < n && byte(run) < 0x80) ++run;
    if (run > i) {
      std::memmove(d + w, rest.data() + i, run - i);
      w += run - i;
      i = run;
      if (i == n) break;
    }
    size_t bad = 0;
    const size_t len = sequence_length(rest, i, bad);
    if (len == 0) {
      escape(0xFFFD);
      i += bad;
      continue;
    }
    unsigned code = len == 2 ? byte(i) & 0x1F : len == 3 ? byte(i) & 0x0F : byte(i) & 0x07;
    for (size_t k = 1; k < len; ++k) code = (code << 6) | (byte(i + k) & 0x3F);
    i += len;
    if (code > 0xFFFF) {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
  }
  return json;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace hesto
