#pragma once
// The browser form pages of the device login flows (GET, query "login_token").

#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/router.h"
#include "sync/model/privacy_notice_config.h"
#include "sync/sync_state.h"

namespace feruna {

// The registration form with the privacy notice section and the escaped token.
std::string registration_page_html(const PrivacyNoticeConfig& config, std::string_view token);

// The device authorisation form with the escaped token.
std::string device_authorization_page_html(std::string_view token);

// GET /auth/fedi/register: 403 error page when registration is closed; 400 error page with
// the decoder's message or "sync login token is missing"; otherwise 200 with the form. The
// token is not looked up here.
HandlerAnswer registration_page(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /auth/fedi/authorize: as registration_page, without the gate.
HandlerAnswer device_authorization_page(SyncState& state, HttpRequest request,
                                        const RouteParams& params);

}  // namespace feruna
