/*
 * Ties the account page to a browser through a random cookie. Only the cookie's digest is stored
 * with the owner; a visitor is found by digesting the presented cookie and looking it up. The form
 * token is derived from the cookie value with a separate prefix, so it never equals the stored
 * digest.
 */
#include "web/account_page_session.h"

#include "api/sync_error_responses.h"
#include "sync/account_page_repository.h"
#include "sync/account_service.h"
#include "sync/model/auth_token.h"
#include "web/browser_cookie.h"
#include "web/browser_nonce.h"

namespace feruna {
namespace {

// Name, path, lifetime and SameSite mode; every set and clear of the cookie is built from this.
constexpr BrowserCookie kAccountCookie{"feruna-sync-account", "/account",
                                       kAccountPageLifetimeSeconds, "Strict"};

}  // namespace

// The prefix separates this digest from the plain cookie digest kept by the store. The first 7
// characters are dropped, on the condition that token_digest's output starts with "sha256:".
std::string account_form_token(std::string_view cookie_value) {
  constexpr std::string_view kPrefix = "sha256:";
  return token_digest("feruna-account-form:" + std::string(cookie_value)).substr(kPrefix.size());
}

Result<std::optional<AccountPageVisitor>, HttpResponse> account_page_visitor(
    SyncState& state, const HttpRequest& request) {
  const std::optional<std::string> cookie = presented_cookie_value(request, kAccountCookie);
  // A missing cookie, or one the store does not know, is "no visitor" rather than an error, so the
  // caller shows the sign-in form.
  if (!cookie) return std::optional<AccountPageVisitor>();
  std::string digest = token_digest(*cookie);
  FERUNA_TRY_MAP(auto owner, account_page_owner(state, digest), auth_error_response);
  if (!owner) return std::optional<AccountPageVisitor>();
  return std::optional<AccountPageVisitor>(
      AccountPageVisitor{std::move(*owner), std::move(digest), account_form_token(*cookie)});
}

Result<std::string, HttpResponse> open_account_page_cookie(SyncState& state,
                                                           const HttpRequest& request,
                                                           const std::string& owner_identity) {
  // The nonce's two independent random reads make a cookie as strong as a bearer token.
  auto cookie = new_browser_nonce();
  if (!cookie) return make_err(auth_error_response(SyncServiceError::auth(cookie.error())));
  // Only the digest is stored; the raw value leaves only in the set-cookie header.
  FERUNA_RETURN_IF_ERROR_MAP(open_account_page(state, cookie->digest, owner_identity),
                             auth_error_response);
  return set_browser_cookie(request, kAccountCookie, cookie->value);
}

std::string cleared_account_page_cookie(const HttpRequest& request) {
  // Same name, path and SameSite, with lifetime 0 and an empty value, so the browser drops the
  // cookie it holds.
  constexpr BrowserCookie kExpired{kAccountCookie.name, kAccountCookie.http_path, 0,
                                   kAccountCookie.same_site};
  return set_browser_cookie(request, kExpired, "");
}

}  // namespace feruna
