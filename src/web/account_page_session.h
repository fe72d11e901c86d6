#pragma once
// Who is signed in to the account page: a random cookie whose digest the store keeps with the
// owner for 15 minutes. The cookie is HttpOnly and SameSite=Strict (no other site can make
// the browser send it), named "__Host-feruna-sync-account" under https and
// "feruna-sync-account" with the path script_path("/account") under http (browser_cookie.h).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"
#include "sync/sync_state.h"

namespace feruna {

struct AccountPageVisitor {
  std::string owner_identity;
  std::string cookie_digest;
  std::string form_token;  // account_form_token of the cookie
};

// The per-page token every form of the page carries: derived one-way from the cookie, so
// only a page shown to the cookie's browser holds it, and nothing more is stored.
std::string account_form_token(std::string_view cookie_value);

// The visitor whose cookie names an unexpired sign-in; none without one. Store failures as
// auth_error_response.
Result<std::optional<AccountPageVisitor>, HttpResponse> account_page_visitor(
    SyncState& state, const HttpRequest& request);

// A new sign-in for the owner: a fresh cookie whose digest the store keeps. Returns the
// "set-cookie" value. Failures as auth_error_response.
Result<std::string, HttpResponse> open_account_page_cookie(SyncState& state,
                                                           const HttpRequest& request,
                                                           const std::string& owner_identity);

// The "set-cookie" value that removes the cookie from the browser.
std::string cleared_account_page_cookie(const HttpRequest& request);

}  // namespace feruna
