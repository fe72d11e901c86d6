/*
 * Holds the fixed table of route rows and answers a request that was read whole. Each row gives a
 * method, a path pattern without a leading slash, a flag, the handler, how the body is used, and
 * an optional head check. route() matches the request against the rows, runs check_head() on a
 * match with the number of body bytes already read, and otherwise passes the request and the
 * possibly empty match to dispatch(). RequestMetrics derives its slot numbers from a row's
 * position in this table, so reordering rows renumbers the slots.
 */
#include "server/route_table.h"

#include <array>

#include "api/deck_listing_handlers.h"
#include "api/deletion_handlers.h"
#include "api/download_handler.h"
#include "api/health_check.h"
#include "api/upload_handler.h"
#include "web/account_deletion_pages.h"
#include "web/account_pages.h"
#include "web/device_login_callbacks.h"
#include "web/device_login_start.h"
#include "web/home_page.h"
#include "web/login_form_submission.h"
#include "web/login_pages.h"
#include "web/login_poll.h"
#include "web/privacy_pages.h"

namespace feruna {

std::span<const Route> route_table() {
  // static constexpr keeps a single array for the whole process, so Route pointers taken from the
  // span stay valid and can be subtracted from table.data(). route_label() prefixes "/", so
  // "api/v1/health" is labelled "/api/v1/health" and the empty pattern is labelled "/". The upload
  // row is the only one with a streamed body and a non-null last field, check_upload_head. The
  // POST form rows take Small bodies.
  static constexpr std::array kRoutes = {
      Route{"GET", "", false, home_page, BodyUse::Ignored, nullptr},
      Route{"GET", "privacy", false, privacy_page, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/health", false, health_check, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/privacy", false, privacy_notice_json, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/quota", false, quota, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/decks", false, list_public, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/me/decks", false, list_mine, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/decks/{uuid}", false, deck_details, BodyUse::Ignored, nullptr},
      Route{"GET", "api/v1/decks/{uuid}/download", true, download, BodyUse::Ignored, nullptr},
      Route{"POST", "api/v1/decks/{uuid}/upload", false, upload, BodyUse::Streamed,
            check_upload_head},
      Route{"DELETE", "api/v1/decks/{uuid}", false, delete_deck_endpoint, BodyUse::Ignored,
            nullptr},
      Route{"POST", "api/v1/auth/logout", false, logout, BodyUse::Ignored, nullptr},
      Route{"POST", "api/v1/auth/logout-all", false, logout_all, BodyUse::Ignored, nullptr},
      Route{"POST", "api/v1/auth/fedi/browser-start", false, registration_browser_start,
            BodyUse::Ignored, nullptr},
      Route{"POST", "api/v1/auth/fedi/device-browser-start", false, device_browser_start,
            BodyUse::Ignored, nullptr},
      Route{"POST", "api/v1/auth/fedi/poll", false, login_poll, BodyUse::Ignored, nullptr},
      Route{"GET", "auth/fedi/register", true, registration_page, BodyUse::Ignored, nullptr},
      Route{"POST", "auth/fedi/register", false, registration_form_submission, BodyUse::Small,
            nullptr},
      Route{"GET", "auth/fedi/authorize", true, device_authorization_page, BodyUse::Ignored,
            nullptr},
      Route{"POST", "auth/fedi/authorize", false, device_authorization_form_submission,
            BodyUse::Small, nullptr},
      Route{"GET", "auth/fedi/callback", true, registration_callback, BodyUse::Ignored, nullptr},
      Route{"GET", "auth/fedi/authorize/callback", true, device_authorization_callback,
            BodyUse::Ignored, nullptr},
      Route{"GET", "auth/fedi/delete", false, account_deletion_page, BodyUse::Ignored, nullptr},
      Route{"POST", "auth/fedi/delete", false, account_deletion_submission, BodyUse::Small,
            nullptr},
      Route{"GET", "auth/fedi/delete/callback", true, account_deletion_callback, BodyUse::Ignored,
            nullptr},
      Route{"GET", "account", false, account_page, BodyUse::Ignored, nullptr},
      Route{"POST", "account", false, account_sign_in, BodyUse::Small, nullptr},
      Route{"GET", "account/callback", true, account_callback, BodyUse::Ignored, nullptr},
      Route{"POST", "account/sign-out", false, account_sign_out, BodyUse::Small, nullptr},
      Route{"GET", "account/export", false, account_export, BodyUse::Ignored, nullptr},
  };
  // The span views the static array, so it never dangles.
  return kRoutes;
}

HttpResponse route(SyncState& state, HttpRequest request) {
  std::optional<RouteMatch> match = match_route(route_table(), request.method, request.target);
  if (match) {
    // A refusal from the head check is returned as the answer and dispatch() is not called. An
    // unmatched request skips the check and reaches dispatch() with an empty match.
    if (auto refusal = check_head(state, request, request.body.size(), *match)) return *refusal;
  }
  // The request is moved only here, after check_head() has read it by reference.
  return dispatch(state, std::move(request), match);
}

}  // namespace feruna
