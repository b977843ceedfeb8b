// Opening, asking about and closing protected sections of an open session.
//
// `access_authorize` asks for the office code again and leaves a grant: the
// finance grant (for every finance-type scope, 600 s from its last refreshing
// use) or an exact scope text in the open scopes. `access_status` reports only
// the finance grant: every other section asks for the code each time it
// opens. `access_revoke` needs no session.
//
// Requires for every function: the backend mutex is held.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;

// Needs the open session; a scope of no valid form is VALIDATION_ERROR
// "نطاق الإذن غير معروف." (the code is not looked at, nothing is counted);
// then the code check with "الرمز غير صحيح. لم يُفتح القسم.". Answers {epoch}.
Result<nlohmann::json> access_authorize(Backend& backend, std::string_view password, std::string_view scope);

// Needs the open session. {granted}: true only for a finance-type scope while
// the finance grant lives; the grant is neither extended nor dropped.
Result<nlohmann::json> access_status(Backend& backend, std::string_view scope);

// Drops the finance grant when `scope` is exactly "finance", then removes the
// exact text from the open scopes. Never fails; no session needed.
void access_revoke(Backend& backend, std::string_view scope);

// Route handlers (payload members read with payload_string_field in order).
Result<ReplyValue> handle_access_authorize(Backend& backend, const JsonValue& payload);  // password, scope
Result<ReplyValue> handle_access_status(Backend& backend, const JsonValue& payload);     // scope
Result<ReplyValue> handle_access_revoke(Backend& backend, const JsonValue& payload);     // scope; answers {}

}  // namespace hesto
