#pragma once
// The {uuid} path segment of the deck endpoints.

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_response.h"

namespace feruna {

// The canonical deck UUID of the segment (taken verbatim, not percent-decoded), or 400
// "invalid deck UUID: {reason}" with the parser's reason.
Result<std::string, HttpResponse> parse_deck_uuid_segment(std::string_view segment);

}  // namespace feruna
