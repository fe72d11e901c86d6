/*
 * Renders the account page's HTML: the sign-in form, the signed-in overview, and the redirect step
 * after sign-in. The overview is built from separate section builders for devices, decks and
 * privacy acceptances. Each builder falls back to a one-line notice when its list is empty.
 * Per-session and page-wide sign-out forms share one helper that carries the overview's form
 * token.
 */
#include "web/account_overview_page.h"

#include <ctime>

#include "http/request_urls.h"
#include "sync/model/deck_visibility.h"
#include "web/account_deletion_pages.h"
#include "web/html_escape.h"
#include "web/html_page.h"

namespace feruna {
namespace {

// Formats the time as "YYYY-MM-DD HH:MM UTC" (0 gives "1970-01-01 00:00 UTC"). If gmtime_r fails
// or the text does not fit the buffer, the plain seconds count is shown instead.
std::string utc_minute(int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0) {
    return std::to_string(unix_seconds);
  }
  return text;
}

// A POST form of hidden fields and one button.
std::string sign_out_form(const HttpRequest& request, std::string_view session,
                          std::string_view form_token, std::string_view label) {
  // The action is built by script_path and escaped, and so are the session and token values. The
  // label is inserted as given.
  return "<form method=\"post\" action=\"" +
         html_escape(script_path(request, "/account/sign-out")) +
         "\"><input type=\"hidden\" name=\"session\" value=\"" + html_escape(session) +
         "\"><input type=\"hidden\" name=\"form_token\" value=\"" + html_escape(form_token) +
         "\"><button type=\"submit\">" + std::string(label) + "</button></form>";
}

std::string devices_section(const HttpRequest& request, const AccountOverview& overview) {
  // Returning early here leaves out both the table and the "sign out every device" form.
  if (overview.sessions.empty()) return "<h2>Devices</h2>\n<p>No device is signed in.</p>\n";
  std::string rows;
  for (const SessionSummary& session : overview.sessions) {
    // Each row's form names that row's session_id, so the server can revoke exactly one session.
    rows += "<tr><td>" + html_escape(session.device_name.value_or("Unnamed device")) + "</td><td>" +
            utc_minute(session.created_at_unix_seconds) + "</td><td>" +
            utc_minute(session.last_used_at_unix_seconds) + "</td><td>" +
            sign_out_form(request, session.session_id, overview.form_token, "Sign out") +
            "</td></tr>\n";
  }
  // The "all" form sits below the table and is always present whenever at least one session
  // exists.
  return "<h2>Devices</h2>\n<table>\n<tr><th>Device</th><th>Signed in</th><th>Last "
         "used</th><th></th></tr>\n" +
         rows + "</table>\n" +
         sign_out_form(request, "all", overview.form_token, "Sign out every device") + "\n";
}

std::string deck_title(const DeckRecord& deck) {
  // Falls back from the title to the deck name and then to the UUID, so every row shows something.
  return deck.metadata.title().value_or(deck.metadata.deck_name().value_or(deck.deck_uuid));
}

std::string decks_section(const AccountOverview& overview) {
  if (overview.decks.empty()) return "<h2>Decks</h2>\n<p>No deck is stored.</p>\n";
  std::string rows;
  for (const AccountDeckRow& deck : overview.decks) {
    // Revision and title are escaped, and the size is the stored byte count shown as a decimal
    // number.
    rows += "<tr><td>" + html_escape(deck_title(deck.record)) + "</td><td>" +
            html_escape(deck.record.revision) + "</td><td>" +
            std::string(deck_visibility_text(deck.record.visibility)) + "</td><td>" +
            std::to_string(deck.size) + " bytes</td></tr>\n";
  }
  return "<h2>Decks</h2>\n<table>\n<tr><th>Deck</th><th>Revision</th><th>Visibility</th>"
         "<th>Size</th></tr>\n" +
         rows + "</table>\n";
}

std::string privacy_section(const AccountOverview& overview) {
  if (overview.acceptances.empty()) {
    return "<h2>Privacy notice</h2>\n<p>No acceptance is on record.</p>\n";
  }
  std::string items;
  for (const PrivacyAcceptance& acceptance : overview.acceptances) {
    // Each acceptance shows only its version and its time; hash and lawful basis are not shown.
    items += "<li>Version " + html_escape(acceptance.notice_version) + " accepted on " +
             utc_minute(acceptance.accepted_at_unix_seconds) + "</li>\n";
  }
  return "<h2>Privacy notice</h2>\n<ul>\n" + items + "</ul>\n";
}

}  // namespace

std::string account_sign_in_html() {
  // The form has no action attribute, so the browser posts to the page's own URL.
  return html_page(
      PageLayout::Lines, "Feruna Sync Account",
      "<p>See the devices signed in to your Feruna sync account, sign one out, and download "
      "your data. Your Fediverse instance confirms that the account is yours.</p>\n<form "
      "method=\"post\">\n<p><label>Fediverse account<br>\n<input type=\"text\" "
      "name=\"fedi_account\" autocomplete=\"username\" placeholder=\"" +
          html_escape(kExampleAccount) +
          "\" required></label></p>\n<p><button type=\"submit\">Continue to Fediverse "
          "authorisation</button></p>\n</form>\n");
}

std::string account_overview_html(const HttpRequest& request, const AccountOverview& overview) {
  // Every link passes through script_path before it is escaped.
  const auto link = [&](std::string_view path) { return html_escape(script_path(request, path)); };
  return html_page(
      PageLayout::Lines, "Your Feruna Sync Account",
      "<p>Signed in as <code>" + html_escape(overview.owner_identity) + "</code>.</p>\n" +
          devices_section(request, overview) + decks_section(overview) + privacy_section(overview) +
          "<h2>Your data</h2>\n<ul>\n<li><a href=\"" + link("/account/export") +
          "\">Download my data</a> (a ZIP file of every deck and account.json)."
          "</li>\n<li><a href=\"" +
          link("/auth/fedi/delete") + "\">Delete my Feruna sync account data</a>.</li>\n</ul>\n" +
          sign_out_form(request, "page", overview.form_token, "Sign out of this page") + "\n");
}

// The target is escaped once and used both in the refresh meta tag and in the visible link.
std::string account_signed_in_html(const HttpRequest& request) {
  const std::string target = html_escape(script_path(request, "/account"));
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta "
         "http-equiv=\"refresh\" content=\"0;url=" +
         target +
         "\">\n<title>Feruna Sync Account</title>\n</head>\n<body>\n<main>\n<h1>Feruna Sync "
         "Account</h1>\n<p>Signed in. <a href=\"" +
         target + "\">Continue to your account page</a>.</p>\n</main>\n</body>\n</html>\n";
}

}  // namespace feruna
