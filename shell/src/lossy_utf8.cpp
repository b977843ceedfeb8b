#include "lossy_utf8.h"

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

void append_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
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
  size_t i = 0;
  while (i < json.size() && static_cast<unsigned char>(json[i]) < 0x80) ++i;
  if (i == json.size()) return json;  // nothing to escape: the text as it is, not a copy
  std::string out;
  out.reserve(json.size() + json.size() / 4);
  out.append(json, 0, i);
  while (i < json.size()) {
    // Runs of ASCII bytes, the bulk of any answer, are copied whole.
    size_t run = i;
    while (run < json.size() && static_cast<unsigned char>(json[run]) < 0x80) ++run;
    out.append(json, i, run - i);
    i = run;
    if (i == json.size()) break;
    size_t bad = 0;
    const size_t n = sequence_length(json, i, bad);
    if (n == 0) {
      append_escape(out, 0xFFFD);
      i += bad;
      continue;
    }
    const auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(json[i + k])); };
    unsigned code = n == 2 ? byte(0) & 0x1F : n == 3 ? byte(0) & 0x0F : byte(0) & 0x07;
    for (size_t k = 1; k < n; ++k) code = (code << 6) | (byte(k) & 0x3F);
    if (code > 0xFFFF) {
      code -= 0x10000;
      append_escape(out, 0xD800 + (code >> 10));
      append_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_escape(out, code);
    }
    i += n;
  }
  return out;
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
