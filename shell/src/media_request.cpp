#include "media_request.h"

namespace hesto {

MediaAnswer answer_media_request(CommandPort* service, std::string_view method, std::string_view path,
                                 std::string_view query, const std::map<std::string, std::string>& headers) {
  MediaAnswer answer;
  if (service == nullptr) {
    answer.status = 503;
    answer.headers.emplace("Retry-After", "1");
    answer.body = "the office data are not open yet";
    return answer;
  }
  // This build stores no media yet: every id is unknown.
  answer.status = 404;
  answer.body = "no such media";
  return answer;
}

}  // namespace hesto
