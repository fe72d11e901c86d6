#pragma once
// The application/x-www-form-urlencoded serializer of the URL Standard.

#include <string>
#include <utility>
#include <vector>

namespace feruna {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "name=value" pairs joined by "&" in the given order; in names and values space becomes
// "+", ASCII letters, digits and "*-._" stay, and every other UTF-8 byte becomes %XX.
std::string form_urlencode(const FormPairs& pairs);

}  // namespace feruna
