/*
 * Reads the optional device name header, trims it with trim_unicode, and rejects it when blank or
 * when a CR or LF remains inside.
 */
#include "api/device_name_header.h"

#include "base/unicode_text.h"

namespace feruna {

std::optional<std::string> device_name_header(const HttpRequest& request) {
  const std::optional<std::string> value = request.header("x-feruna-device-name");
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace feruna
