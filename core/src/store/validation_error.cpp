/*
 * Builds the VALIDATION_ERROR answer by setting the failure's category word into a fixed Arabic
 * sentence.
 */
#include "store/validation_error.h"

#include <string>

namespace hesto {

CoreError validation_error(const JsonError& failure) {
  std::string message = "بيانات الطلب غير صالحة (";
  message += json_category_word(failure.category);
  message += ").";
  return core_error_owned("VALIDATION_ERROR", std::move(message));
}

}  // namespace hesto
