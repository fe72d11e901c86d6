#pragma once
// application/x-www-form-urlencoded, both ways: the URL Standard's serializer for the
// bodies sent to instances, and the decoding of query strings and browser form bodies.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace feruna {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "name=value" pairs joined by "&" in the given order; in names and values space becomes
// "+", ASCII letters, digits and "*-._" stay, and every other UTF-8 byte becomes %XX.
std::string form_urlencode(const FormPairs& pairs);

// Decoded name to decoded value; of repeated names the last occurrence wins.
using FormFields = std::map<std::string, std::string>;

// Splits at "&" (empty pieces skipped), each piece at its first "=", and decodes "+" as a
// space and "%XX" as that byte. Fixed error texts, the first failure ending the parse:
// "registration form is not valid UTF-8" (input or a decoded name or value),
// "registration form contains truncated percent encoding" ("%" with fewer than two
// characters after it), "registration form contains invalid percent encoding".
Result<FormFields, std::string> parse_urlencoded(std::string_view bytes);

// Every pair as parse_urlencoded decodes it, in order, repeated names included.
Result<FormPairs, std::string> parse_urlencoded_pairs(std::string_view bytes);

// The pairs by name, the last occurrence of a repeated name winning (parse_urlencoded's view).
FormFields last_values(FormPairs pairs);

// The named value of a query (the text after "?"; absent for a target without one),
// nothing when the name does not occur, or parse_urlencoded's error.
Result<std::optional<std::string>, std::string> query_parameter(
    const std::optional<std::string>& query, const std::string& name);

}  // namespace feruna
