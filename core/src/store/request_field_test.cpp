/*
 * Checks how a failed request field is reported, from the single text builders up to whole reads.
 * The first tests call validation_error, request_field_label and request_field_log_text directly
 * and compare exact texts. The PayloadField tests then parse a small payload and read members
 * through payload_field, which joins decoding, log line and error. As the log goes to standard
 * error, those tests capture it around a failing read and look at both the returned error and the
 * captured text.
 */
#include "store/request_field.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "store/validation_error.h"

namespace hesto {
namespace {

// A text that does not parse marks the test as failed but still yields a default JsonValue, since
// a helper with a return value cannot use ASSERT.
JsonValue payload(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : JsonValue();
}

TEST(ValidationError, NamesTheCategory) {
  struct Case {
    JsonErrorCategory category;
    const char* message;
  } cases[] = {
      {JsonErrorCategory::Io, "بيانات الطلب غير صالحة (io)."},
      {JsonErrorCategory::Syntax, "بيانات الطلب غير صالحة (syntax)."},
      {JsonErrorCategory::Data, "بيانات الطلب غير صالحة (data)."},
      {JsonErrorCategory::Eof, "بيانات الطلب غير صالحة (eof)."},
  };
  for (const auto& c : cases) {
    // The description "whatever" appears in none of the expected messages: the category word is
    // the part of the failure that reaches the caller.
    CoreError error = validation_error(JsonError{c.category, "whatever"});
    EXPECT_EQ(error.code, "VALIDATION_ERROR");
    EXPECT_EQ(error.message, c.message);
    EXPECT_TRUE(error.field_errors.empty());
  }
}

// The last six keys have no label. They differ from a known key by case, by a trailing space or by
// one more letter, or are unknown or empty, so a lookup by prefix or without regard to case would
// fail here.
TEST(RequestFieldLabel, MatchesTheWholeKeyExactly) {
  struct Case {
    const char* key;
    const char* label;
  } cases[] = {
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
      {"query", "غير محدد"},
      {"ID", "غير محدد"},
      {"Id", "غير محدد"},
      {"id ", "غير محدد"},
      {"ids", "غير محدد"},
      {"", "غير محدد"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_field_label(c.key), c.label) << c.key;
}

// The note cases pin down the quote walk: a backquote inside double quotes does not close them, an
// unclosed quote drops the rest of the text, and an empty quote still shows "…". The secret keys
// show the category word whatever their description holds, while "Password" with a capital is an
// ordinary key and keeps its description.
TEST(RequestFieldLogText, HidesQuotedPartsAndSecrets) {
  struct Case {
    const char* key;
    JsonError failure;
    std::string text;
  } cases[] = {
      {"amount",
       {JsonErrorCategory::Data, "invalid type: string \"12,5 دينار\", expected i64"},
       "invalid request field amount: invalid type: string \"…\", expected i64"},
      {"scope",
       {JsonErrorCategory::Data, "unknown variant `all`, expected one of `finance`, `owner`"},
       "invalid request field scope: unknown variant `…`, expected one of `…`, `…`"},
      {"note",
       {JsonErrorCategory::Data, "a \"b `c` d\" e `f \"g\" h` i"},
       "invalid request field note: a \"…\" e `…` i"},
      {"note", {JsonErrorCategory::Data, "start \"never closed `x` y"},
       "invalid request field note: start \""},
      {"note", {JsonErrorCategory::Data, "open `tick"}, "invalid request field note: open `"},
      {"note", {JsonErrorCategory::Data, "\"\""}, "invalid request field note: \"…\""},
      {"password", {JsonErrorCategory::Data, "invalid type: string \"hunter2\", expected u32"},
       "invalid request field password: Data"},
      {"current", {JsonErrorCategory::Syntax, "x"}, "invalid request field current: Syntax"},
      {"next", {JsonErrorCategory::Eof, "x"}, "invalid request field next: Eof"},
      {"code", {JsonErrorCategory::Io, "x"}, "invalid request field code: Io"},
      {"currentPassword", {JsonErrorCategory::Data, "1234"},
       "invalid request field currentPassword: Data"},
      {"pin", {JsonErrorCategory::Data, "invalid type: string \"2580\", expected u32"},
       "invalid request field pin: Data"},
      {"Password", {JsonErrorCategory::Data, "plain"}, "invalid request field Password: plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_field_log_text(c.key, c.failure), c.text) << c.failure.description;
  }
}

// The reader's own descriptions of values that hold quote characters: no
// part of the value may end up outside the hidden quote.
TEST(RequestFieldLogText, ValuesWithQuoteCharactersStayHidden) {
  constexpr std::string_view kScopes[] = {"finance", "owner"};
  // These failures come from the real readers because the hiding depends on how they write a
  // value. If the description held the quote of 12" leaked as it is, the hidden part would end
  // there and the line would read string "…" leaked" instead.
  struct Case {
    const char* title;
    JsonError failure;
    std::string text;
  } cases[] = {
      {"string with a double quote", read_int64(JsonValue("12\" leaked")).error(),
       "invalid request field note: invalid type: string \"…\", expected i64"},
      {"variant with a backquote", read_word(JsonValue("all` leaked"), kScopes).error(),
       "invalid request field note: unknown variant `…`, expected one of `…`, `…`"},
      {"repeated key with a backquote", parse_json("{\"k` leaked\":1,\"k` leaked\":2}").error(),
       "invalid request field note: duplicate field `…`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(request_field_log_text("note", c.failure), c.text) << c.failure.description;
  }
}

TEST(RequestFieldLogText, CutsTheDetailAtTwoHundredScalars) {
  const std::string prefix = "invalid request field note: ";
  // 250 Arabic letters (two bytes each): the cut counts characters, not bytes.
  std::string arabic;
  for (int i = 0; i < 250; ++i) arabic += "ب";
  std::string text = request_field_log_text("note", {JsonErrorCategory::Data, arabic});
  // Tests that the line starts with the prefix. It is an ASSERT because substr throws when the
  // line is shorter than the prefix.
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  // 200 letters of two bytes each make 400 bytes.
  EXPECT_EQ(text.substr(prefix.size()), arabic.substr(0, 400));

  // 199 letters and "bcd" make 202 characters, so the cut keeps "b" as the 200th and drops "cd".
  std::string ascii(199, 'a');
  ascii += "bcd";
  EXPECT_EQ(request_field_log_text("note", {JsonErrorCategory::Data, ascii}),
            prefix + std::string(199, 'a') + "b");
  // Exactly 200 characters pass unchanged, since the cut happens when a 201st character begins.
  EXPECT_EQ(request_field_log_text("note", {JsonErrorCategory::Data, std::string(200, 'x')}),
            prefix + std::string(200, 'x'));
  // Hiding comes before the cut: a long quoted value costs one character.
  std::string quoted = "\"" + std::string(500, 'q') + "\" tail";
  // The description has 507 characters before hiding and 8 after it, so " tail" survives.
  EXPECT_EQ(request_field_log_text("note", {JsonErrorCategory::Data, quoted}),
            prefix + "\"…\" tail");
}

// Reads one payload as several types. A missing member and a member holding null both give an
// empty optional, and expectedVersion gives 4 both as a plain and as an optional integer.
TEST(PayloadField, DecodesTypedMembers) {
  JsonValue p = payload(R"({"id":"p-1","expectedVersion":4,"flag":true,"rate":2.5,"none":null})");
  EXPECT_EQ(payload_field<std::string>(p, "id").value(), "p-1");
  EXPECT_EQ(payload_field<std::int64_t>(p, "expectedVersion").value(), 4);
  EXPECT_TRUE(payload_field<bool>(p, "flag").value());
  EXPECT_DOUBLE_EQ(payload_field<double>(p, "rate").value(), 2.5);
  EXPECT_EQ(payload_field<std::optional<std::int64_t>>(p, "expectedVersion").value(), 4);
  EXPECT_FALSE(payload_field<std::optional<std::string>>(p, "missing").value().has_value());
  EXPECT_FALSE(payload_field<std::optional<std::string>>(p, "none").value().has_value());
  EXPECT_EQ(payload_string_field(p, "id").value(), "p-1");
}

// Each case wraps its read in a lambda that reduces the result to a Status, so reads of different
// types fit in one table. The lambdas hold p by reference, so p has to outlive the table. The
// expectedVersion case shows that an optional forgives null but not a wrong type: 1.5 still fails.
TEST(PayloadField, FailuresNameTheFieldAndLogOneLine) {
  JsonValue p = payload(R"({"id":7,"password":"s3cret-value","expectedVersion":1.5,"search":null})");
  struct Case {
    std::function<Status()> read;
    std::string message;
    std::string log_part;
  } cases[] = {
      {[&] { auto r = payload_field<std::string>(p, "missing"); return r ? Status() : Status(r.error()); },
       "بيانات الطلب غير صالحة: غير محدد", "invalid request field missing: invalid type: null"},
      {[&] { auto r = payload_string_field(p, "id"); return r ? Status() : Status(r.error()); },
       "بيانات الطلب غير صالحة: المعرّف", "invalid request field id: invalid type: integer `…`"},
      {[&] { auto r = payload_field<std::int64_t>(p, "password"); return r ? Status() : Status(r.error()); },
       "بيانات الطلب غير صالحة: الرمز", "invalid request field password: Data\n"},
      {[&] { auto r = payload_field<std::optional<std::int64_t>>(p, "expectedVersion"); return r ? Status() : Status(r.error()); },
       "بيانات الطلب غير صالحة: رقم النسخة", "invalid request field expectedVersion: invalid type: floating point `…`"},
      {[&] { auto r = payload_string_field(p, "search"); return r ? Status() : Status(r.error()); },
       "بيانات الطلب غير صالحة: نص البحث", "invalid request field search: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    // The capture surrounds the read alone, so the newline count below is the number of lines that
    // this one failure wrote.
    testing::internal::CaptureStderr();
    Status status = c.read();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(status.ok()) << c.message;
    EXPECT_EQ(status.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(status.error().message, c.message);
    // For password the expected part ends in a line break, which proves that nothing follows the
    // category word.
    EXPECT_NE(log.find(" WARN " + c.log_part), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  }
}

// Each text is valid JSON but not an object, so the member counts as null: the optional read
// succeeds with no value and the required one fails. The text "id" equals the key and still does
// not count as a member.
TEST(PayloadField, NonObjectPayloadCountsAsNull) {
  const char* payloads[] = {"null", "[1]", "\"id\"", "5"};
  for (const char* text : payloads) {
    JsonValue p = payload(text);
    EXPECT_FALSE(payload_field<std::optional<std::string>>(p, "id").value().has_value());
    // Keeps the expected WARN line out of the test output; its content is checked in the test
    // above.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(payload_field<std::string>(p, "id").ok());
    testing::internal::GetCapturedStderr();
  }
}

TEST(PayloadField, OptionalAbsentWritesNoLogLine) {
  JsonValue p = payload("{}");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(payload_field<std::optional<std::int64_t>>(p, "expectedVersion").ok());
  // Compared with the empty text, so a line of any level would fail the test, not just a WARN.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace hesto
