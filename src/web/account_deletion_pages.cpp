#include "web/account_deletion_pages.h"

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "http/form_body.h"
#include "sync/account_service.h"
#include "sync/model/sync_service_error.h"
#include "web/browser_nonce.h"
#include "web/browser_urls.h"
#include "web/error_pages.h"
#include "web/form_origin.h"
#include "web/html_escape.h"
#include "web/html_page.h"
#include "web/instance_authorization.h"
#include "web/login_outcomes.h"
#include "web/oauth_callback_input.h"
#include "web/oauth_error_response.h"

namespace feruna {

namespace {

constexpr std::string_view kCallbackPath = "/auth/fedi/delete/callback";

HttpResponse bad_request_page(std::string_view message) {
  return deletion_error_page(ResponseStatus::BadRequest, message);
}

// The account named by the form, checked as far as it can be without the instance.
Result<InstanceAddress, HttpResponse> read_deletion_form(const HttpRequest& request) {
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, deletion_error_page));
  FERUNA_TRY_MAP(auto form, read_form_body(request), bad_request_page);
  if ((form)["deletion_confirmation"] != "yes") {
    return make_err(bad_request_page("account deletion confirmation is required"));
  }
  const std::string_view account = trim_unicode((form)["fedi_account"]);
  if (account.empty()) return make_err(bad_request_page("Fediverse account is required"));
  FERUNA_TRY(auto address, parse_entered_instance(account));
  if (!address.expected_owner_identity) {
    return make_err(
        bad_request_page("enter the full Fediverse account to delete Feruna sync account data"));
  }
  return address;
}

}  // namespace

std::string account_deletion_page_html() {
  return html_page(
      PageLayout::Lines, "Delete Feruna Sync Account Data",
      "<p>This deletes the Feruna sync data held by this server for the "
      "verified Fediverse account: owned decks, stored deck bundles, review history bundles, "
      "Feruna sync tokens, completed login handoffs, and privacy-notice acceptance "
      "records.</p>\n<p>It does not delete your Fediverse account, local Feruna deck files, "
      "local review databases, local audio files, or web-server logs retained by the "
      "operator.</p>\n<form method=\"post\">\n<p><label>Fediverse account<br>\n<input "
      "type=\"text\" name=\"fedi_account\" autocomplete=\"username\" placeholder=\"" +
          html_escape(kExampleAccount) +
          "\" required></label></p>\n<p><label><input type=\"checkbox\" "
          "name=\"deletion_confirmation\" value=\"yes\"> I understand that this will permanently "
          "delete this account's Feruna sync data from this server.</label></p>\n<p><button "
          "type=\"submit\">Continue to Fediverse authorisation</button></p>\n</form>\n");
}

std::string account_deleted_page_html(std::string_view owner_identity, uint64_t decks,
                                      uint64_t tokens) {
  return html_page(PageLayout::Compact, "Feruna Sync Account Data Deleted",
                   "<p>Deleted Feruna sync account data for <code>" + html_escape(owner_identity) +
                       "</code>.</p><dl><dt>Synced decks deleted</dt><dd>" + std::to_string(decks) +
                       "</dd><dt>Feruna sync tokens revoked</dt><dd>" + std::to_string(tokens) +
                       "</dd></dl><p>Local Feruna files and your Fediverse account were not "
                       "changed.</p>");
}

HttpResponse account_deletion_page(SyncState&, HttpRequest, const RouteParams&) {
  return html_response(ResponseStatus::Ok, account_deletion_page_html());
}

HttpResponse account_deletion_submission(SyncState& state, HttpRequest request,
                                         const RouteParams&) {
  auto address = read_deletion_form(request);
  if (!address) return std::move(address).error();
  auto started = start_oauth_login(state, request, *address, kCallbackPath, deletion_error_page);
  if (!started) return std::move(started).error();
  auto nonce = new_browser_nonce();
  if (!nonce) return auth_error_response(SyncServiceError::auth(nonce.error()));
  const PendingLoginBinding binding{started->start.instance_url,      started->start.client_id,
                                    started->start.client_secret,     started->callback_url,
                                    address->expected_owner_identity, nonce->digest};
  auto login = start_pending_login(state, binding);
  if (!login) return auth_error_response(login.error());
  return redirect_setting_nonce(
      request, with_state(started->start.authorization_url, login->login_token), *nonce);
}

namespace {

HttpResponse account_deletion_answer(SyncState& state, const HttpRequest& request,
                                     const RouteParams& params) {
  constexpr CallbackTexts kTexts{
      "sync account deletion state is missing",
      "sync account deletion token was not found or has already been used"};
  constexpr std::string_view kPaths[] = {kCallbackPath};
  auto taken = take_callback_login(state, request, params, kTexts, kPaths, deletion_error_page);
  if (!taken) return std::move(taken).error();
  auto identity = state.oauth_provider()->finish(taken->login, taken->code);
  if (!identity) return oauth_error_response(identity.error());
  const auto& expected = taken->login.expected_owner_identity;
  if (!expected) return bad_request_page("sync account deletion target is missing");
  if (*expected != *identity) {
    return deletion_error_page(
        ResponseStatus::Forbidden,
        "authenticated Fediverse account does not match the account entered for deletion");
  }
  auto deleted = delete_account(state, *identity);
  if (!deleted) return auth_error_response(deleted.error());
  return html_response(
      ResponseStatus::Ok,
      account_deleted_page_html(*identity, deleted->deleted_decks, deleted->deleted_sessions));
}

}  // namespace

HttpResponse account_deletion_callback(SyncState& state, HttpRequest request,
                                       const RouteParams& params) {
  return counted_login_answer(BrowserFlow::AccountDeletion,
                              account_deletion_answer(state, request, params));
}

}  // namespace feruna
