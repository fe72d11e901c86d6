#pragma once
// Decoding of query strings and form bodies (application/x-www-form-urlencoded).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

// Decoded name to decoded value; of repeated names the last occurrence wins.
using FormFields = std::map<std::string, std::string>;

// Splits at "&" (empty pieces skipped), each piece at its first "=", and decodes "+" as a
// space and "%XX" as that byte. Fixed error texts, the first failure ending the parse:
// "registration form is not valid UTF-8" (input or a decoded name or value),
// "registration form contains truncated percent encoding" ("%" with fewer than two
// characters after it), "registration form contains invalid percent encoding".
Result<FormFields, std::string> parse_urlencoded(std::string_view bytes);

// The named value of a query (the text after "?"; absent for a target without one),
// nothing when the name does not occur, or parse_urlencoded's error.
Result<std::optional<std::string>, std::string> query_parameter(
    const std::optional<std::string>& query, const std::string& name);

}  // namespace feruna
