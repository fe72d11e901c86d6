/*
 * Serves the account deletion pages. A GET shows the form. The POST checks the form and sends the
 * browser to the instance through the shared account confirmation. The callback confirms the
 * account, deletes its sync data and shows what was removed. The flow's wording lives in kTexts,
 * and every failure page comes from deletion_error_page, so errors from all three steps render the
 * same way.
 */
#include "web/account_deletion_pages.h"

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "http/form_body.h"
#include "sync/account_service.h"
#include "web/account_confirmation.h"
#include "web/browser_nonce.h"
#include "web/error_pages.h"
#include "web/form_origin.h"
#include "web/html_escape.h"
#include "web/html_page.h"
#include "web/login_outcomes.h"

namespace feruna {

namespace {

constexpr std::string_view kCallbackPath = "/auth/fedi/delete/callback";

// The initialisers follow ConfirmationTexts' member order: partial account, the callback texts
// (missing state, then unknown or used token), missing target, and mismatch.
constexpr ConfirmationTexts kTexts{
    "enter the full Fediverse account to delete Feruna sync account data",
    {"sync account deletion state is missing",
     "sync account deletion token was not found or has already been used"},
    "sync account deletion target is missing",
    "authenticated Fediverse account does not match the account entered for deletion"};

HttpResponse bad_request_page(std::string_view message) {
  return deletion_error_page(ResponseStatus::BadRequest, message);
}

// The account named by the form, checked as far as it can be without the instance.
Result<InstanceAddress, HttpResponse> read_deletion_form(const HttpRequest& request) {
  // The same-site check runs before the body is read, so a cross-site post is refused without its
  // form being parsed.
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, deletion_error_page));
  FERUNA_TRY_MAP(auto form, read_form_body(request), bad_request_page);
  // Only the exact value "yes" counts; an unchecked box sends no field and is refused like any
  // other value.
  if ((form)["deletion_confirmation"] != "yes") {
    return make_err(bad_request_page("account deletion confirmation is required"));
  }
  return read_entered_account(form, kTexts, deletion_error_page);
}

}  // namespace

// The form has no action, so it posts back to this page's URL; its field names fedi_account and
// deletion_confirmation must match what read_deletion_form reads.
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

HandlerAnswer account_deletion_page(SyncState&, HttpRequest, const RouteParams&) {
  return html_response(ResponseStatus::Ok, account_deletion_page_html());
}

HandlerAnswer account_deletion_submission(SyncState& state, HttpRequest request,
                                          const RouteParams&) {
  FERUNA_TRY(const InstanceAddress address, read_deletion_form(request));
  // Nothing is deleted here; deletion waits for the callback, after the instance has confirmed the
  // named account.
  return start_account_confirmation(state, request, address, kCallbackPath, kFlowCallbackPrefix,
                                    deletion_error_page);
}

namespace {

HandlerAnswer account_deletion_answer(SyncState& state, const HttpRequest& request,
                                      const RouteParams& params) {
  FERUNA_TRY(const std::string identity,
             finish_account_confirmation(state, request, params, kTexts, kCallbackPath,
                                         deletion_error_page));
  // Runs only after the confirmed identity matched the one named in the form; failures of the
  // deletion become auth error responses.
  FERUNA_TRY_MAP(const auto deleted, delete_account(state, identity), auth_error_response);
  return html_response(
      ResponseStatus::Ok,
      account_deleted_page_html(identity, deleted.deleted_decks, deleted.deleted_sessions));
}

}  // namespace

HandlerAnswer account_deletion_callback(SyncState& state, HttpRequest request,
                                        const RouteParams& params) {
  // The answer, whether success or error page, is flattened into one response and passed with the
  // flow's tag to counted_login_answer.
  return counted_login_answer(BrowserFlow::AccountDeletion,
                              response_of(account_deletion_answer(state, request, params)));
}

}  // namespace feruna
