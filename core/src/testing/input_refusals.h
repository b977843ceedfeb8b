// Test support for the readers of the mutating operations' inputs: a table
// of refused payloads, each with the Arabic label its message must name.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/json_reader.h"
#include "testing/store_scratch.h"

namespace hesto::testing {

inline JsonValue parse_payload(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : JsonValue();
}

// A payload refused by a reader, with the label the message must name.
struct Refusal {
  const char* what;
  Status (*read)(const JsonValue&);
  const char* payload;
  const char* label;
};

template <auto Reader>
Status status_of(const JsonValue& payload) {
  auto result = Reader(payload);
  if (!result.ok()) return std::move(result).error();
  return ok_status();
}

// Each case is refused with VALIDATION_ERROR "بيانات الطلب غير صالحة: <label>"
// and one WARN line naming the field.
inline void expect_first_unreadable_input_refused(std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    LogCapture log;
    Status status = c.read(parse_payload(c.payload));
    auto lines = log.stop();
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().code, "VALIDATION_ERROR") << c.what;
    EXPECT_EQ(status.error().message, std::string("بيانات الطلب غير صالحة: ") + c.label) << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].rfind("WARN invalid request field ", 0), 0u) << c.what;
  }
}

// Each case is refused with the message naming its label.
inline void expect_record_refused(std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    LogCapture log;
    Status status = c.read(parse_payload(c.payload));
    (void)log.stop();
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().message, std::string("بيانات الطلب غير صالحة: ") + c.label) << c.what;
  }
}

}  // namespace hesto::testing
