/*
 * Looks up headers by case-insensitive name over the lower-cased keys the head parser stores, and
 * builds the 400 answer for a required header that is absent or blank.
 */
#include "http/http_request.h"

#include "base/unicode_text.h"

namespace feruna {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const auto found = headers.find(ascii_lower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

Result<std::string, HttpResponse> HttpRequest::required_header(std::string_view name) const {
  std::optional<std::string> value = header(name);
  // A value of only white space, such as "   ", counts as missing.
  if (!value || trim_unicode(*value).empty()) {
    return make_err(
        text_response(ResponseStatus::BadRequest, "missing " + std::string(name) + " header"));
  }
  return std::move(*value);
}

}  // namespace feruna
