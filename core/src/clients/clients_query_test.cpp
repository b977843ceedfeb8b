/*
 * Checks how a clients query is read from JSON, which payloads are refused, and how state words
 * map to filters.
 */
#include "clients/clients_query.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// The text must be valid JSON, because the parse result is unwrapped without a check.
Result<ClientsQuery> parse(const char* payload) { return parse_clients_query(parse_json(payload).value()); }

TEST(ClientsQuery, ObjectAndArrayForms) {
  EXPECT_EQ(parse(R"({"query":{}})").value(), ClientsQuery{});
  EXPECT_EQ(parse(R"({"query":{"page":3,"matches":true}})").value(),
            (ClientsQuery{.page = 3, .matches = true}));
  // The empty first value equals the default search, so only the state differs from a default
  // query.
  EXPECT_EQ(parse(R"({"query":["","active"]})").value(), (ClientsQuery{.state = "active"}));
  EXPECT_EQ(parse(R"({"query":["x","ended",2,50,true]})").value(),
            (ClientsQuery{"x", "ended", 2, 50, true}));
}

TEST(ClientsQuery, RefusalsNameNoLabel) {
  // Among these, 2.5 is not whole, 9223372036854775808 is 2^63, one past the signed 64-bit
  // maximum, and the last array has six values. A valid `page` does not save the object with an
  // extra key.
  for (const char* payload :
       {R"({})", R"({"query":null})", R"({"query":"x"})", R"({"query":{"page":1,"extra":1}})",
        R"({"query":{"page":2.5}})", R"({"query":{"size":9223372036854775808}})",
        R"({"query":{"search":null}})", R"({"query":{"matches":1}})", R"({"query":["","",1,1,false,1]})"}) {
    auto query = parse(payload);
    ASSERT_FALSE(query.ok()) << payload;
    EXPECT_EQ(query.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(query.error().message, "بيانات الطلب غير صالحة: غير محدد") << payload;
  }
}

TEST(ClientsQuery, StateWords) {
  EXPECT_EQ(client_state_filter("all"), ClientStateFilter::All);
  EXPECT_EQ(client_state_filter("active"), ClientStateFilter::Active);
  // Any word but the two exact ones counts as ended, the empty text included.
  for (const char* s : {"ended", "closed", "", "Active"}) EXPECT_EQ(client_state_filter(s), ClientStateFilter::Ended);
}

}  // namespace
}  // namespace hesto
