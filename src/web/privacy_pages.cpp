/*
 * Builds the privacy notice twice from one PrivacyNoticeConfig: as an HTML page for people and as
 * a JSON object for the application. Both read registration_block_reason afresh on every call, so
 * the registration status always matches the current settings. The two handlers ignore the request
 * and route parameters. They take the configuration from state.privacy() and wrap the result in a
 * 200 response.
 */
#include "web/privacy_pages.h"

#include "http/json_text.h"
#include "web/html_escape.h"
#include "web/html_page.h"
#include "web/notice_hash.h"
#include "web/privacy_notice_section.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

// Turns the gate's reason into a sentence for the page. The prefix is stripped only when it
// matches exactly; it repeats kDisabled in registration_gate.cpp. For example, "sync registration
// is disabled: lawful basis is not configured" becomes "New account registration is disabled.
// Reason: lawful basis is not configured.".
std::string registration_status(const PrivacyNoticeConfig& config) {
  const std::optional<std::string> reason = registration_block_reason(config);
  if (!reason) return "New account registration is available on this server.";
  std::string_view rest = *reason;
  constexpr std::string_view kPrefix = "sync registration is disabled: ";
  if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  return "New account registration is disabled. Reason: " + std::string(rest) + ".";
}

// A comma goes before every identity except the first. The first one is found because out holds
// only "[" until then. An empty allow-list gives "[]". Identities appear in the container's
// iteration order, each JSON-escaped and quoted.
std::string allowlist_json(const PrivacyNoticeConfig& config) {
  std::string out = "[";
  for (const std::string& identity : config.domestic_registration_allowlist) {
    if (out.size() > 1) out += ",";
    out += "\"" + json_escape(identity) + "\"";
  }
  return out + "]";
}

}  // namespace

// The status sentence is HTML-escaped here. privacy_notice_section escapes its own texts.
std::string privacy_page_html(const PrivacyNoticeConfig& config) {
  return html_page(PageLayout::Lines, "Feruna Sync Privacy Notice",
                   "<section aria-labelledby=\"registration-status-heading\">\n<h2 "
                   "id=\"registration-status-heading\">Registration status</h2>\n<p>" +
                       html_escape(registration_status(config)) + "</p>\n</section>\n" +
                       privacy_notice_section(config) + "\n");
}

// The lambda puts a comma before each member, so "service_mode" must stay the first member.
// registration_available is "false" exactly when a reason exists. Unlike the HTML page,
// registration_problem carries the full reason, prefix included. rights_contact falls back to the
// controller contact through effective_rights_contact.
std::string privacy_json(const PrivacyNoticeConfig& config) {
  const std::optional<std::string> reason = registration_block_reason(config);
  const auto member = [](std::string_view key, const std::optional<std::string>& value) {
    return ",\"" + std::string(key) + "\":" + json_optional_string(value);
  };
  return "{\"service_mode\":\"" + std::string(service_mode_text(config.service_mode)) +
         "\",\"registration_available\":" + (reason ? "false" : "true") +
         member("registration_problem", reason) +
         member("controller_name", config.controller_name) +
         member("controller_contact", config.controller_contact) +
         member("controller_fedi", config.controller_fedi) +
         member("dpo_contact", config.dpo_contact) +
         member("rights_contact", effective_rights_contact(config)) +
         member("notice_version", config.privacy_notice_version) +
         member("data_categories", config.data_categories) +
         member("purposes", config.processing_purposes) +
         member("lawful_basis", config.lawful_basis) + member("recipients", config.recipients) +
         member("international_transfers", config.international_transfers) +
         member("retention", config.retention_policy) +
         member("complaint_contact", config.complaint_contact) +
         ",\"domestic_registration_allowlist\":" + allowlist_json(config) + "}";
}

// The configuration is read on each request, so a settings change shows on the next request.
HandlerAnswer privacy_page(SyncState& state, HttpRequest, const RouteParams&) {
  return html_response(ResponseStatus::Ok, privacy_page_html(state.privacy()));
}

HandlerAnswer privacy_notice_json(SyncState& state, HttpRequest, const RouteParams&) {
  return json_response(ResponseStatus::Ok, privacy_json(state.privacy()));
}

}  // namespace feruna
