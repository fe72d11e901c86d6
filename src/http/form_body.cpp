/*
 * Checks a form post's content type and decodes its body into URL-encoded pairs, which
 * read_form_body reduces with last_values.
 */
#include "http/form_body.h"

#include <optional>

namespace feruna {

Result<FormPairs, std::string> read_form_pairs(const HttpRequest& request) {
  const std::optional<std::string> content_type = request.header("content-type");
  // A missing content-type is accepted; only a present, different one is refused.
  if (content_type &&
      !ascii_lower(*content_type).starts_with("application/x-www-form-urlencoded")) {
    return make_err(std::string("registration form used an unsupported content type"));
  }
  return parse_urlencoded_pairs(request.body);
}

Result<FormFields, std::string> read_form_body(const HttpRequest& request) {
  FERUNA_TRY(auto pairs, read_form_pairs(request));
  return last_values(std::move(pairs));
}

}  // namespace feruna
