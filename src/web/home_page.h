#pragma once
// The home page at "/": what this server is and where its other pages are.

#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// The product's project wiki, linked from the home page.
inline constexpr std::string_view kProjectWikiUrl = "https://feruna.app/wiki";

// The page text; `storage` is "sqlite" or "memory", links go through script_path.
std::string home_page_html(const HttpRequest& request, std::string_view storage);

// GET "/": 200 with home_page_html. Reads no store data.
HandlerAnswer home_page(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
