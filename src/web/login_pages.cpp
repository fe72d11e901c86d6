/*
 * Builds and serves the two GET form pages of the device login flows. Each handler takes the login
 * token from the query and renders a form with no action, so it posts back to the same URL. The
 * form carries the token in a hidden field. The registration page also embeds the privacy notice
 * and an acceptance checkbox, under the field names that login_form_submission reads.
 */
#include "web/login_pages.h"

#include "net/form_urlencoded.h"
#include "web/error_pages.h"
#include "web/html_escape.h"
#include "web/html_page.h"
#include "web/privacy_notice_section.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

// Shared by both forms. Its name fedi_instance is the field the submission reads.
constexpr std::string_view kInstanceField =
    "<p><label>Fediverse instance or account<br>\n<input type=\"text\" name=\"fedi_instance\" "
    "autocomplete=\"username\" required></label></p>\n";

constexpr std::string_view kFormEnd =
    "<p><button type=\"submit\">Continue to Fediverse authorisation</button></p>\n</form>\n";

// The token comes from the query, so it is escaped before it goes into the attribute value.
std::string token_field(std::string_view token) {
  return "<input type=\"hidden\" name=\"login_token\" value=\"" + html_escape(token) + "\">\n";
}

// The token from the query, or the error page that answers its absence.
Result<std::string, HttpResponse> page_token(const RouteParams& params) {
  // Two layers: the outer result fails when the query cannot be decoded, and the inner optional is
  // empty when the parameter is absent.
  auto token = query_parameter(params.query, "login_token");
  if (!token) return make_err(registration_error_page(ResponseStatus::BadRequest, token.error()));
  if (!token->has_value()) {
    return make_err(
        registration_error_page(ResponseStatus::BadRequest, "sync login token is missing"));
  }
  // A present but empty value passes here and is refused only when the form is submitted.
  return std::move(**token);
}

}  // namespace

std::string registration_page_html(const PrivacyNoticeConfig& config, std::string_view token) {
  return html_page(
      PageLayout::Lines, "Register with Feruna Sync",
      "<p>Registering creates a Feruna sync account for the Fediverse identity you "
      "authorise. This server will store the sync data described below until you delete the "
      "account or the retention policy applies.</p>\n<p>Enter your Fediverse instance or "
      "full account. Feruna will send you there to authorise this server.</p>\n" +
          privacy_notice_section(config) + "\n<form method=\"post\">\n" + token_field(token) +
          std::string(kInstanceField) +
          "<p><label><input type=\"checkbox\" name=\"privacy_acceptance\" value=\"yes\"> I have "
          "read and accept this Feruna sync server privacy notice.</label></p>\n" +
          std::string(kFormEnd));
}

std::string device_authorization_page_html(std::string_view token) {
  return html_page(
      PageLayout::Lines, "Authorize Feruna Sync Device",
      "<p>This authorizes this Feruna installation for an existing sync account. "
      "If you do not already have a Feruna sync account on this server, register an account "
      "first.</p>\n<form method=\"post\">\n" +
          token_field(token) + std::string(kInstanceField) + std::string(kFormEnd));
}

// The gate is checked before the token, so closed registration answers 403 even without a token.
HandlerAnswer registration_page(SyncState& state, HttpRequest, const RouteParams& params) {
  if (auto reason = registration_block_reason(state.privacy())) {
    return registration_error_page(ResponseStatus::Forbidden, *reason);
  }
  FERUNA_TRY(const std::string token, page_token(params));
  return html_response(ResponseStatus::Ok, registration_page_html(state.privacy(), token));
}

HandlerAnswer device_authorization_page(SyncState&, HttpRequest, const RouteParams& params) {
  FERUNA_TRY(const std::string token, page_token(params));
  return html_response(ResponseStatus::Ok, device_authorization_page_html(token));
}

}  // namespace feruna
