#include "properties/property_routes.h"

#include "media/media_copy.h"
#include "properties/property_operations.h"
#include "properties/property_search.h"
#include "properties/property_store.h"
#include "service/backend.h"

namespace hesto {

namespace {

// The reference code that names a property's saved photos.
Result<std::string> property_code_for_photos(Backend& backend, std::string_view property_id) {
  HESTO_TRY(load_property(backend.store, property_id));
  return property_reference_code(property_id);
}

Result<ReplyValue> export_photos(BackendAccess& access, const JsonValue& payload) {
  return export_property_photos(access, payload, property_code_for_photos);
}

}  // namespace

std::span<const Route> property_routes() {
  static const Route kRoutes[] = {
    {.name = "property_save", .mutating = true, .steps = payload_steps<apply_property_save>},
    {.name = "property_archive", .mutating = true, .steps = payload_steps<apply_property_archive>},
    {.name = "property_restore", .mutating = true, .steps = payload_steps<apply_property_restore>},
    {.name = "property_remove_archived", .mutating = true, .steps = payload_steps<apply_property_remove_archived>},
    {.name = "properties_list", .guard = kNoGuard, .steps = payload_steps<handle_properties_list>},
    {.name = "properties_list_compact", .guard = kNoGuard, .steps = payload_steps<handle_properties_list_compact>},
    {.name = "properties_search", .guard = kNoGuard, .steps = payload_steps<handle_properties_search>},
    {.name = "property_editor", .guard = kNoGuard, .steps = payload_steps<handle_property_editor>},
    {.name = "property_owner", .guard = kNoGuard, .steps = payload_steps<handle_property_owner>},
    {.name = "property_prices", .guard = kNoGuard, .steps = payload_steps<handle_property_prices>},
    {.name = "media_export_photos", .dialog = NativeDialog::ChooseFolder, .unlocked = export_photos},
  };
  return kRoutes;
}

}  // namespace hesto
