/*
 * Turns a failed decode of one request field into two texts: a log line with the detail hidden or
 * shortened, and an error message that carries just the field's Arabic label. payload_field
 * decodes the member and on failure calls request_field_error, which logs the line from
 * request_field_log_text and then looks up the label. The tables are constant, so calls share no
 * changing state.
 */
#include "store/request_field.h"

#include <array>
#include <utility>

#include "logging/log.h"
#include "base/core_error.h"

namespace hesto {

namespace {

constexpr std::array<std::string_view, 6> kSecretKeys = {"password", "current", "next", "code",
                                                         "currentPassword", "pin"};

// The array size must equal the number of entries. A larger size would leave empty pairs at the
// end, and an empty key would then match one and get an empty label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kLabels = {{
    {"id", "المعرّف"},
    {"code", "الرمز"},
    {"password", "الرمز"},
    {"current", "الرمز الحالي"},
    {"next", "الرمز الجديد"},
    {"currentPassword", "كلمة المرور الحالية"},
    {"data", "المحتوى"},
    {"date", "التاريخ"},
    {"days", "المدة"},
    {"mime", "نوع الملف"},
    {"name", "الاسم"},
    {"note", "الملاحظة"},
    {"path", "المسار"},
    {"role", "نوع الاستخدام"},
    {"input", "البيانات"},
    {"limit", "العدد"},
    {"phone", "رقم الهاتف"},
    {"scope", "الصلاحية"},
    {"amount", "المبلغ"},
    {"client", "الزبون"},
    {"clientId", "الطلب"},
    {"office", "بيانات المكتب"},
    {"officeName", "اسم المكتب"},
    {"offset", "موضع الجزء"},
    {"reason", "السبب"},
    {"search", "نص البحث"},
    {"address", "العنوان"},
    {"options", "الخيارات"},
    {"receiptId", "رقم الدفعة"},
    {"expectedVersion", "رقم النسخة"},
    {"operationId", "رقم العملية"},
}};

constexpr std::size_t kMaxDetailScalars = 200;

bool is_secret_key(std::string_view key) {
  for (auto secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

// Hides every quoted part of a description. The quote characters are ASCII,
// so a walk over bytes never splits a multi-byte character.
std::string hide_quoted_parts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Holds the quote character that opened the current part, or 0 outside one. The other quote
  // character is plain content meanwhile, so a "b `c` d" e becomes a "…" e.
  char open = 0;
  for (char c : text) {
    if (open == 0) {
      out += c;
      if (c == '"' || c == '`') open = c;
    } else if (c == open) {
      // Written when the part closes, so an empty quote also shows "…" and the log does not tell
      // the two apart.
      out += "\xE2\x80\xA6";  // …
      out += c;
      open = 0;
    }
  }
  return out;
}

// The first `limit` Unicode scalar values of a UTF-8 text.
std::string cut_scalars(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    if ((byte & 0xC0) != 0x80) {
      if (count == limit) {
        // Here i is the first byte of the character after the limit, so the one before it stays
        // whole.
        text.resize(i);
        break;
      }
      ++count;
    }
  }
  return text;
}

}  // namespace

std::string request_field_log_text(std::string_view key, const JsonError& failure) {
  std::string line = "invalid request field ";
  line += key;
  line += ": ";
  if (is_secret_key(key)) {
    line += json_category_log_word(failure.category);
  } else {
    // Hiding runs on the full description first, so a long quoted value uses up one scalar of the
    // limit, plus its quotes, and the text after it still fits.
    line += cut_scalars(hide_quoted_parts(failure.description), kMaxDetailScalars);
  }
  return line;
}

std::string_view request_field_label(std::string_view key) {
  for (const auto& [name, label] : kLabels) {
    if (key == name) return label;
  }
  return "غير محدد";
}

CoreError request_field_error(std::string_view key, const JsonError& failure) {
  write_log_line(LogLevel::WARN, request_field_log_text(key, failure));
  std::string message = "بيانات الطلب غير صالحة: ";
  message += request_field_label(key);
  return core_error_owned("VALIDATION_ERROR", std::move(message));
}

Result<std::string> payload_string_field(const JsonValue& payload, std::string_view key) {
  return payload_field<std::string>(payload, key);
}

}  // namespace hesto
