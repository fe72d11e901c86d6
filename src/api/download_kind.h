#pragma once
// The "kind" query parameter of a download: which bundle of a deck is asked for.

#include <optional>
#include <string>

#include "base/result.h"
#include "http/http_response.h"
#include "sync/model/deck_download.h"

namespace feruna {

// The scope chosen by the query's first piece named exactly "kind" (pieces split at "&",
// names and values not percent-decoded, pieces without "=" skipped): "shared" or no such
// piece gives Shared, "owner-study-history" gives Owner, any other value 400
// "unknown download kind".
Result<DownloadScope, HttpResponse> parse_download_kind(const std::optional<std::string>& query);

}  // namespace feruna
