/*
 * Turns JSON values into compact text, either from a finished value tree or piece by piece.
 * append_value walks a tree recursively, while JsonTextWriter appends to the caller's string in
 * the order of the calls and works out the commas from first_ and after_key_. Both send strings
 * through append_json_string and floating values through json_number_text, so a change in either
 * function shows in both outputs. A prewritten reply carries ready text inside a one-member
 * object, which append_value recognises and prints without quoting.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hesto {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  // At least one byte must exist at i. Each branch checks this count before it reads the bytes
  // that follow, so a sequence cut off at the end gives 0.
  const std::size_t left = s.size() - i;
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have a
  // one-byte form. The mask keeps the top two bits, which are 10 in every continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return (left >= 2 && (byte(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = byte(i + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = byte(i + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80 || (byte(i + 3) & 0xC0) != 0x80)
      return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  // Reached by a continuation byte with no lead byte before it, and by 0xC0, 0xC1 and 0xF5 to
  // 0xFF.
  return 0;
}

// Members come out in the order the value iterates them, so the same code gives sorted keys for
// ReplyValue and insertion order for ordered_json. Each nesting level costs one call on the stack.
template <class Json>
void append_value(std::string& out, const Json& value) {
  using value_t = nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit integer would
    // print as -1.
    case value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      out += json_number_text(value.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case value_t::object: {
      // The size test comes first because an empty object has no first member to look at. The
      // check runs at every depth, so a prewritten reply nested in a larger value is also inserted
      // as it stands. It has to agree with is_prewritten_reply.
      if (value.size() == 1 && value.begin().key() == kPrewrittenReplyKey && value.begin().value().is_string()) {
        out += value.begin().value().template get_ref<const std::string&>();
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case value_t::binary:
      out += "null";
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Bytes that need no change are appended a run at a time: listings write
  // tens of megabytes of text, nearly all of it plain.
  std::size_t run = 0;
  std::size_t i = 0;
  const auto flush = [&] {
    if (i > run) out.append(text.data() + run, i - run);
  };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text, i);
      if (n != 0) {
        // A valid sequence stays in the current run and is copied later with its neighbours.
        i += n;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped and the next is examined afresh, so a three-byte sequence cut
      // after two bytes gives two replacement characters.
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  flush();
  out += '"';
}

std::string json_number_text(double value) {
  // Must come before the cast below, which is undefined for NaN and infinity.
  if (!std::isfinite(value)) return "null";
  // The limit lies below 2^53, so the cast is in range and exact.
  if (std::fabs(value) < 9e15 && std::trunc(value) == value) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // For 9007199254740992 to_chars picks the plain digits because they are shorter. The second call
  // gives 9.007199254740992e+15, and the step below removes the plus sign.
  if (text.find_first_of(".e") == std::string::npos) {
    // A whole value written out in full: use the exponent form so that the
    // text stays a floating literal.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    text.assign(buffer, result.ptr);
  }
  // "9e+15" -> "9e15", "1.5e-07" -> "1.5e-7".
  if (auto e = text.find('e'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    const auto digits = exponent.find_first_not_of('0');
    // An exponent of zeros alone needs its own case, since substr would throw when given npos.
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    text = mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  return text;
}

// Called first by each method that writes a value. After a key the comma has already been dealt
// with, so only the flag is cleared. In an array, the first element turns the entry to false and
// the next one finds false and writes the comma. At the top level first_ is empty and nothing is
// written.
void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonTextWriter::begin_object() {
  // Has to run before push_back, because the new object counts as an element of the container
  // around it, whose entry is still the last one.
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonTextWriter::end_object() {
  out_ += '}';
  // Needs an open container, as pop_back on an empty vector is undefined. The entry does not
  // record whether an object or an array was opened, so the caller must pick the matching end
  // call.
  first_.pop_back();
}

void JsonTextWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonTextWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

// Writes the comma between members itself, then sets after_key_ so that the value that follows
// does not add another.
void JsonTextWriter::key(std::string_view name) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void JsonTextWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonTextWriter::integer(std::int64_t value) {
  before_value();
  // The longest 64-bit value, -9223372036854775808, takes 20 characters.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonTextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
  before_value();
  out_ += "null";
}

void JsonTextWriter::number(double value) {
  before_value();
  out_ += json_number_text(value);
}

// The text counts as one element for the commas and is not checked, so it must be exactly one JSON
// value.
void JsonTextWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void JsonTextWriter::member_string_or_null(std::string_view name,
                                           const std::optional<std::string>& text) {
  key(name);
  if (text) string(*text); else null();
}

void JsonTextWriter::member_integer_or_null(std::string_view name,
                                            const std::optional<std::int64_t>& value) {
  key(name);
  if (value) integer(*value); else null();
}

void JsonTextWriter::member_number_or_null(std::string_view name,
                                           const std::optional<double>& value) {
  key(name);
  if (value) number(*value); else null();
}

void JsonTextWriter::member_optional_string(std::string_view name,
                                            const std::optional<std::string>& text) {
  // When absent, neither key nor comma is written and first_ is unchanged, so the next member is
  // separated correctly.
  if (text) member_string(name, *text);
}

void JsonTextWriter::member_optional_integer(std::string_view name,
                                             const std::optional<std::int64_t>& value) {
  if (value) member_integer(name, *value);
}

void JsonTextWriter::member_optional_boolean(std::string_view name,
                                             const std::optional<bool>& value) {
  if (value) member_boolean(name, *value);
}

void JsonTextWriter::member_string_list(std::string_view name,
                                        const std::vector<std::string>& texts) {
  key(name);
  begin_array();
  for (const auto& text : texts) string(text);
  end_array();
}

ReplyValue prewritten_reply(std::string json_text) {
  ReplyValue value = ReplyValue::object();
  value[std::string(kPrewrittenReplyKey)] = std::move(json_text);
  return value;
}

bool is_prewritten_reply(const ReplyValue& value) {
  return value.is_object() && value.size() == 1 && value.begin().key() == kPrewrittenReplyKey &&
         value.begin().value().is_string();
}

const std::string& prewritten_text(const ReplyValue& value) {
  // Gives the fallback a lifetime beyond the call, since a reference is returned. For a prewritten
  // reply the reference points into value and lasts only as long as that string does.
  static const std::string kNone;
  return is_prewritten_reply(value) ? value.begin().value().get_ref<const std::string&>() : kNone;
}

std::string take_reply_text(ReplyValue&& value) {
  // Afterwards the value still has its key but its string is moved from, so it should not be
  // printed again. An ordinary value is only read and stays as it was.
  if (is_prewritten_reply(value)) return std::move(value.begin().value().get_ref<std::string&>());
  return write_reply_text(value);
}

std::string write_reply_text(const ReplyValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace hesto
