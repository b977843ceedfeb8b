#include "service/office_profile.h"

#include <cstddef>

#include "text/code_points.h"

namespace hesto {
namespace {

constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kPhoneLimit = 40;
constexpr std::size_t kAddressLimit = 300;
constexpr std::size_t kFooterLimit = 500;

}  // namespace

Status check_office_field_limits(std::string_view name, std::string_view phone,
                                 std::string_view address, std::string_view footer) {
  if (text::code_point_count(name) > kNameLimit || text::code_point_count(phone) > kPhoneLimit ||
      text::code_point_count(address) > kAddressLimit || text::code_point_count(footer) > kFooterLimit) {
    return core_error("VALIDATION_ERROR", "أحد حقول بيانات المكتب أطول من المسموح.");
  }
  return ok_status();
}

}  // namespace hesto
