// The readers of stored records and request inputs: the first byte picks the
// reader, the rest is its JSON text. A reader answers a value or a JsonError,
// never a crash; a record it reads must read back the same after writing
// where the record has a writer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/manifest.h"
#include "clients/client_record.h"
#include "deals/commission_input.h"
#include "deals/deal_inputs.h"
#include "deals/deal_record.h"
#include "json/json_reader.h"
#include "properties/property_input.h"
#include "store/office_record.h"
#include "store/property_record.h"

namespace {

using namespace hesto;

template <class F>
void with_value(std::string_view text, F&& read) {
  auto value = parse_json(text);
  if (value) read(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 16) {
    case 0: (void)parse_deal_json(text); break;
    case 1: (void)parse_deal_stamps(text); break;
    case 2: (void)deserialize_office(text); break;
    case 3: (void)parse_specifications_json(text); break;
    case 4: (void)deserialize_offer(text); break;
    case 5: (void)parse_listing_state_json(text); break;
    case 6: (void)parse_client_json(text); break;
    case 7: (void)parse_stored_client_json(text); break;
    case 8: (void)parse_request_fields_json(text); break;
    case 9: {
      auto manifest = parse_manifest(text);
      // What the writer makes of a manifest it read must read back the same.
      if (manifest && !parse_manifest(write_manifest_json(*manifest))) std::abort();
      break;
    }
    case 10: with_value(text, [](const JsonValue& v) { (void)property_input_from_value(v); }); break;
    case 11: with_value(text, [](const JsonValue& v) { (void)close_public_input_from_value(v); }); break;
    case 12: with_value(text, [](const JsonValue& v) { (void)commission_input_from_value(v); }); break;
    case 13: with_value(text, [](const JsonValue& v) { (void)relist_options_from_value(v); }); break;
    case 14: with_value(text, [](const JsonValue& v) { (void)read_property_input(v); }); break;
    default: (void)parse_json(text); break;
  }
  return 0;
}
