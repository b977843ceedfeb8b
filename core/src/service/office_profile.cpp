#include "service/office_profile.h"

#include <cstddef>

#include "service/unicode_text.h"

namespace hesto {
namespace {

constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kPhoneLimit = 40;
constexpr std::size_t kAddressLimit = 300;
constexpr std::size_t kFooterLimit = 500;

}  // namespace

Status check_office_field_limits(std::string_view name, std::string_view phone,
                                 std::string_view address, std::string_view footer) {
  if (scalar_value_count(name) > kNameLimit || scalar_value_count(phone) > kPhoneLimit ||
      scalar_value_count(address) > kAddressLimit || scalar_value_count(footer) > kFooterLimit) {
    return core_error("VALIDATION_ERROR", "أحد حقول بيانات المكتب أطول من المسموح.");
  }
  return ok_status();
}

}  // namespace hesto
