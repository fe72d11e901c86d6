#pragma once
// Reading an instance's answers: status, JSON body and required string members.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

struct HttpAnswer {
  uint16_t status = 0;
  std::string body;  // valid UTF-8
};

// Success for a status in 200..299, otherwise HttpStatus with the label, status and body.
Result<Unit, OAuthError> check_status(std::string_view label, const HttpAnswer& answer);

// Parses the body as one JSON value (white space around it allowed); fails with
// InvalidJson carrying the label, the parser's message and response_summary(body).
Result<nlohmann::json, OAuthError> parse_json_body(std::string_view label, std::string_view body);

// The named string member of a JSON object, through require_line under the member's name.
// Fails with MissingField when the value is not an object or the member is absent or not a
// string, and with InvalidField when the string is blank or multi-line.
Result<std::string, OAuthError> required_string(const nlohmann::json& value,
                                                const std::string& field);

// The body for a log line: control characters, U+007F..U+009F and white space become
// spaces, the ends are trimmed, and more than 160 characters are cut to 160 plus "...";
// "empty response body" when nothing is left.
std::string response_summary(std::string_view body);

}  // namespace feruna
