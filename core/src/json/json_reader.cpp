/*
 * Turns a JSON text into a JsonValue and reads typed values out of it, answering each failure as a
 * JsonError. parse_json refuses a byte-order mark and NUL bytes first, then lets the nlohmann SAX
 * parser drive StrictBuilder, which grows the value through a stack of open containers; a callback
 * that answers false ends the parse. The read functions check the kind of a value before taking it
 * and share the description helpers, so that input text is quoted and escaped in one way.
 */
#include "json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace hesto {

std::string_view json_category_word(JsonErrorCategory category) {
  switch (category) {
    case JsonErrorCategory::Io: return "io";
    case JsonErrorCategory::Syntax: return "syntax";
    case JsonErrorCategory::Data: return "data";
    case JsonErrorCategory::Eof: return "eof";
  }
  return "data";
}

std::string_view json_category_log_word(JsonErrorCategory category) {
  switch (category) {
    case JsonErrorCategory::Io: return "Io";
    case JsonErrorCategory::Syntax: return "Syntax";
    case JsonErrorCategory::Data: return "Data";
    case JsonErrorCategory::Eof: return "Eof";
  }
  return "Data";
}

namespace {

// A value or key quoted for a description. Inside it the two quote characters
// that request_field_log_text hides between are written as \u{22} and \u{60},
// so no part of an input text can close the quote early and reach a log line.
std::string quoted_in_description(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == '"') {
      out += "\\u{22}";
    } else if (c == '`') {
      out += "\\u{60}";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

using ObjectVector = std::vector<std::pair<const std::string, JsonValue>>;

// Objects up to this many members are searched for a repeated key by a
// linear scan; larger ones get a hash index so that no input is quadratic.
constexpr std::size_t kLinearScanLimit = 16;

std::string position_text(std::string_view text, std::size_t position) {
  std::size_t end = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The library's reason without its prefix and without the "last read" echo
// of the input (which may hold anything, secrets included).
std::string library_reason(const nlohmann::detail::exception& ex) {
  std::string what = ex.what();
  if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  if (auto cut = what.find("; last read"); cut != std::string::npos) what.erase(cut);
  if (auto colon = what.find(": "); colon != std::string::npos && what.rfind("parse error", 0) == 0)
    what.erase(0, colon + 2);
  // "number overflow parsing '<the literal>'": keep the reason only.
  if (what.rfind("number overflow", 0) == 0) {
    if (auto quote = what.find(" parsing '"); quote != std::string::npos) what.erase(quote);
  }
  return what;
}

// The handler that the SAX parser calls. frames_ holds the containers still open, innermost last,
// and path_ the member keys that lead to the innermost one. A callback answers false only after
// error_ is set, and that stops the parse, so the first failure is the one reported.
class StrictBuilder {
 public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  StrictBuilder(std::string_view text, const ParseOptions& options)
      : text_(text), options_(options) {}

  bool null() { return add(JsonValue(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(JsonValue(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return add(JsonValue(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return add(JsonValue(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return add(JsonValue(v)) != nullptr; }
  bool string(string_t& v) { return add(JsonValue(std::move(v))) != nullptr; }
  bool binary(binary_t&) {
    return fail(JsonErrorCategory::Syntax, "binary values are not JSON");
  }

  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // Held back until the value arrives: add moves it into the new member, and open first copies
    // it to path_.
    frames_.back().pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // The lexer reports its position one past the last byte it read; at the
    // end of the text that means the value was cut short.
    const bool at_end = position > text_.size();
    JsonErrorCategory category = at_end ? JsonErrorCategory::Eof : JsonErrorCategory::Syntax;
    std::string reason = at_end ? std::string("EOF while parsing a value") : library_reason(ex);
    error_ = JsonError{category, reason + position_text(text_, position)};
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  std::optional<JsonError>& error() { return error_; }

 private:
  struct Frame {
    // Stays valid although the vectors behind it can reallocate: while this container is open,
    // values are added only to the innermost one, so no container around it grows and moves it.
    JsonValue* container = nullptr;
    bool last_value_wins = false;
    bool pushed_path = false;
    std::string pending_key;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  bool fail(JsonErrorCategory category, std::string description) {
    error_ = JsonError{category, std::move(description)};
    return false;
  }

  bool open(JsonValue container) {
    // frames_ counts the containers already open, so with a limit of 128 the 129th is refused
    // before it is stored. Plain values take no frame and add no depth.
    if (static_cast<int>(frames_.size()) >= options_.max_depth) {
      return fail(JsonErrorCategory::Syntax, "recursion limit exceeded");
    }
    bool pushed_path = false;
    if (!frames_.empty() && frames_.back().container->is_object()) {
      // Must come before add, which moves pending_key away. Array elements have no key and push
      // nothing, so the path {"criteria"} also matches an object directly inside an array named
      // criteria.
      path_.push_back(frames_.back().pending_key);
      pushed_path = true;
    }
    const bool is_object = container.is_object();
    JsonValue* slot = add(std::move(container));
    if (slot == nullptr) {
      if (pushed_path) path_.pop_back();
      return false;
    }
    Frame frame;
    frame.container = slot;
    frame.pushed_path = pushed_path;
    if (is_object) {
      for (const auto& wanted : options_.last_value_wins_at) {
        if (wanted == path_) {
          frame.last_value_wins = true;
          break;
        }
      }
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    // Only a container that was itself a member added a key; popping for an array element would
    // drop the key of the array around it.
    if (frames_.back().pushed_path) path_.pop_back();
    frames_.pop_back();
    return true;
  }

  // Adds a value at the current place; answers where it now lives, or
  // nullptr after recording a failure.
  JsonValue* add(JsonValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.container->is_array()) {
      auto& array = frame.container->get_ref<JsonValue::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // The library's ordered_map derives from this vector. Its own emplace searches the members for
    // the key on each call, which would undo the gain of the index.
    auto& members = static_cast<ObjectVector&>(frame.container->get_ref<JsonValue::object_t&>());
    std::optional<std::size_t> existing;
    if (frame.index) {
      if (auto it = frame.index->find(frame.pending_key); it != frame.index->end())
        existing = it->second;
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == frame.pending_key) {
          existing = i;
          break;
        }
      }
    }
    if (existing) {
      if (!frame.last_value_wins) {
        fail(JsonErrorCategory::Data,
             "duplicate field " + quoted_in_description(frame.pending_key, '`'));
        return nullptr;
      }
      // Replaced where it stands, so places held in the index stay right: {"a":1,"b":2,"a":3}
      // gives a as 3, then b as 2. A repeated object replaces the earlier one whole, without
      // merging.
      members[*existing].second = std::move(value);
      return &members[*existing].second;
    }
    if (frame.index) {
      frame.index->emplace(frame.pending_key, members.size());
    } else if (members.size() + 1 > kLinearScanLimit) {
      // Built when the 17th member arrives: the sixteen present are entered, then the new key with
      // place 16, which is where it lands below.
      frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) frame.index->emplace(members[i].first, i);
      frame.index->emplace(frame.pending_key, members.size());
    }
    // The key is moved only here because the lookup, the index and the duplicate message need it
    // before.
    members.emplace_back(std::move(frame.pending_key), std::move(value));
    return &members.back().second;
  }

  std::string_view text_;
  const ParseOptions& options_;
  JsonValue root_;
  std::vector<Frame> frames_;
  std::vector<std::string> path_;
  std::optional<JsonError> error_;
};

}  // namespace

JsonResult<JsonValue> parse_json(std::string_view text, const ParseOptions& options) {
  // The library would skip a byte-order mark silently, so it has to be caught before the parse.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return JsonError{JsonErrorCategory::Syntax, "expected value at line 1 column 1"};
  }
  // The library's lexer takes a NUL byte for the end of the input, so a text
  // such as "{}\0garbage" would read as "{}". No well-formed JSON text holds
  // a raw NUL anywhere (inside a string it must be escaped), so one is
  // refused wherever it stands.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return JsonError{JsonErrorCategory::Syntax, "unexpected NUL byte" + position_text(text, nul + 1)};
  }
  StrictBuilder builder(text, options);
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(text.data(), text.data() + text.size(), &builder,
                              nlohmann::detail::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stand first or a memory shortage
    // would be reported as Syntax.
    return JsonError{JsonErrorCategory::Io, "out of memory while reading JSON"};
  } catch (const std::exception& ex) {
    return JsonError{JsonErrorCategory::Syntax, std::string("invalid JSON: ") + ex.what()};
  }
  if (!ok || builder.error()) {
    if (builder.error()) return std::move(*builder.error());
    return JsonError{JsonErrorCategory::Syntax, "invalid JSON"};
  }
  return builder.take_root();
}

std::string describe_unexpected(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: return "null";
    case JsonValue::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case JsonValue::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case JsonValue::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case JsonValue::value_t::number_float: {
      char buffer[64];
      // to_chars writes the shortest text that reads back as the same double and adds no closing
      // NUL, hence the end pointer. A value of 2.0 shows as 2.
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>()).ptr;
      return "floating point `" + std::string(buffer, end) + "`";
    }
    case JsonValue::value_t::string:
      return "string " + quoted_in_description(value.get_ref<const std::string&>(), '"');
    case JsonValue::value_t::array: return "sequence";
    case JsonValue::value_t::object: return "map";
    default: return "value";
  }
}

JsonError invalid_type(const JsonValue& got, std::string_view expected) {
  return json_data_error("invalid type: " + describe_unexpected(got) + ", expected " +
                         std::string(expected));
}

JsonError missing_field(std::string_view key) {
  return json_data_error("missing field " + quoted_in_description(key, '`'));
}

JsonError invalid_length(std::size_t got, std::string_view expected) {
  return json_data_error("invalid length " + std::to_string(got) + ", expected " + std::string(expected));
}

JsonError duplicate_field(std::string_view key) {
  return json_data_error("duplicate field " + quoted_in_description(key, '`'));
}

JsonError unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  std::string text = "unknown variant " + quoted_in_description(got, '`') + ", expected ";
  if (expected.size() == 1) {
    text += quoted_in_description(expected[0], '`');
  } else {
    text += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) text += ", ";
      text += quoted_in_description(expected[i], '`');
    }
  }
  return json_data_error(std::move(text));
}

JsonResult<std::string> read_string(const JsonValue& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}

JsonResult<std::int64_t> read_int64(const JsonValue& value) {
  // Tested first because is_number_integer is true for unsigned values too. Literals without a
  // minus are held unsigned, so 9223372036854775808, one above the largest int64, gets here and
  // must be refused rather than wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return json_data_error("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return invalid_type(value, "i64");
}

JsonResult<double> read_double(const JsonValue& value) {
  // A double holds every whole number exactly only up to 2^53, so larger ones may be rounded:
  // 9007199254740993 becomes 9007199254740992.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return invalid_type(value, "f64");
}

JsonResult<bool> read_bool(const JsonValue& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

JsonResult<std::size_t> read_word(const JsonValue& value, std::span<const std::string_view> names,
                                  bool accept_unit_object) {
  const JsonValue* word = &value;
  if (accept_unit_object && value.is_object()) {
    const auto& members = object_members(value);
    // With names a and b, {"b":null} answers 1. An empty object or one with two members fails.
    if (members.size() != 1) return json_data_error("invalid type: map, expected enum");
    // Checked before the name, so {"x":1} fails for its value even when x is no known word.
    if (!members.front().second.is_null()) {
      return invalid_type(members.front().second, "unit variant");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (members.front().first == names[i]) return i;
    }
    return unknown_variant(members.front().first, names);
  }
  if (!word->is_string()) return invalid_type(*word, "enum");
  const auto& text = word->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text == names[i]) return i;
  }
  return unknown_variant(text, names);
}

JsonResult<std::optional<std::string>> read_optional_string(const JsonValue& value) {
  return JsonDecode<std::optional<std::string>>::decode(value);
}
JsonResult<std::optional<std::int64_t>> read_optional_int64(const JsonValue& value) {
  return JsonDecode<std::optional<std::int64_t>>::decode(value);
}
JsonResult<std::optional<double>> read_optional_double(const JsonValue& value) {
  return JsonDecode<std::optional<double>>::decode(value);
}
JsonResult<std::optional<bool>> read_optional_bool(const JsonValue& value) {
  return JsonDecode<std::optional<bool>>::decode(value);
}

JsonResult<std::vector<std::string>> read_string_list(const JsonValue& value) {
  // Null is not an empty list here: it fails like any other non-array. One element that is no
  // string fails the whole list.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return invalid_type(element, "a string");
    out.push_back(element.get_ref<const std::string&>());
  }
  return out;
}

const JsonValue* find_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& member : object_members(object)) {
    // The pointer reaches into the object and lasts only while that is alive and unchanged. A
    // member whose value is null gives a pointer to that null, which differs from an absent key.
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

}  // namespace hesto
