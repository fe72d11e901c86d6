#pragma once
// The privacy notice for people (GET /privacy) and for the application (GET /api/v1/privacy).

#include <string>

#include "http/http_request.h"
#include "http/router.h"
#include "sync/model/privacy_notice_config.h"
#include "sync/sync_state.h"

namespace feruna {

// The page: registration status ("New account registration is available on this server."
// or "New account registration is disabled. Reason: {reason without its prefix}.") and the
// privacy notice section.
std::string privacy_page_html(const PrivacyNoticeConfig& config);

// {"service_mode":..,"registration_available":..,"registration_problem":..,
// "controller_name":..,...,"domestic_registration_allowlist":[..]} with null for absent texts.
std::string privacy_json(const PrivacyNoticeConfig& config);

// GET "/privacy": 200 with privacy_page_html.
HandlerAnswer privacy_page(SyncState& state, HttpRequest request, const RouteParams& params);

// GET "/api/v1/privacy": 200 with privacy_json.
HandlerAnswer privacy_notice_json(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
