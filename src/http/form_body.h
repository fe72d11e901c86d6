#pragma once
// The fields of a browser form post.

#include <string>

#include "base/result.h"
#include "http/http_request.h"
#include "net/form_urlencoded.h"

namespace feruna {

// A "content-type", when present, must start with "application/x-www-form-urlencoded" in
// any letter case (parameters may follow), else "registration form used an unsupported
// content type". The body is then decoded with parse_urlencoded and its errors.
Result<FormFields, std::string> read_form_body(const HttpRequest& request);

// The same checks, with every pair in order, repeated names included.
Result<FormPairs, std::string> read_form_pairs(const HttpRequest& request);

}  // namespace feruna
