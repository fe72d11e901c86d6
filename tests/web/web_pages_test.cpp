// Page texts, byte for byte.

#include <gtest/gtest.h>

#include "server/route_table.h"
#include "support/privacy_configs.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "web/account_deletion_pages.h"
#include "web/error_pages.h"
#include "web/home_page.h"
#include "web/login_pages.h"
#include "web/privacy_notice_section.h"
#include "web/privacy_pages.h"

namespace feruna {
namespace {

// Error pages HTML-escape the message, writing the single quote as &#39;. Both error pages share
// one layout that differs only in title and heading.
TEST(ErrorPages, EscapeTheMessage) {
  const HttpResponse page =
      registration_error_page(ResponseStatus::BadRequest, "<script>alert('x')</script>");
  EXPECT_EQ(page.status, ResponseStatus::BadRequest);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body,
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Feruna Sync "
            "Registration Error</title></head>\n<body><main><h1>Feruna Sync Registration "
            "Error</h1><p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p></main></body>\n"
            "</html>\n");
  EXPECT_EQ(deletion_error_page(ResponseStatus::Forbidden, "a & b").body,
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Feruna Sync "
            "Account Deletion Error</title></head>\n<body><main><h1>Feruna Sync Account Deletion "
            "Error</h1><p>a &amp; b</p></main></body>\n</html>\n");
}

// Builds the exact home page. prefix and storage are inserted without escaping, so callers pass
// the prefix already escaped as they expect it.
std::string expected_home(const std::string& prefix, const std::string& storage) {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Feruna "
         "Sync Server</title>\n</head>\n<body>\n<main>\n<h1>Feruna Sync Server</h1>\n<p>This is a "
         "Feruna sync server. Configure Feruna to use this page's URL as the sync server "
         "URL.</p>\n<section aria-labelledby=\"server-links-heading\">\n<h2 "
         "id=\"server-links-heading\">Server links</h2>\n<ul>\n<li><strong>Status:</strong> "
         "running.</li>\n<li><strong>Storage backend:</strong> " +
         storage + "</li>\n<li><a href=\"" + prefix +
         "/privacy\">Read this server's privacy notice</a>.</li>\n<li><a href=\"" + prefix +
         "/auth/fedi/delete\">Delete your Feruna sync account data</a>.</li>\n<li><a href=\"" +
         prefix +
         "/api/v1/health\">Check the API health endpoint</a>.</li>\n<li><a "
         "href=\"https://feruna.app/wiki\">Visit the Feruna project wiki</a> for project "
         "information, documentation, and downloads.</li>\n</ul>\n</section>\n</main>\n</body>\n"
         "</html>\n";
}

// The link prefix comes from x-feruna-script-name. Without the header, links start at the root; a
// trailing slash is dropped; quotes and ampersands are escaped inside href.
TEST(HomePage, ExactTextWithAndWithoutPrefix) {
  HttpRequest request;
  // The storage backend name is printed as passed in.
  EXPECT_EQ(home_page_html(request, "memory"), expected_home("", "memory"));
  request.headers["x-feruna-script-name"] = "/sync/";
  EXPECT_EQ(home_page_html(request, "sqlite"), expected_home("/sync", "sqlite"));
  request.headers["x-feruna-script-name"] = "/a'b&c";
  EXPECT_EQ(home_page_html(request, "sqlite"), expected_home("/a&#39;b&amp;c", "sqlite"));
}

// Builds the privacy page around a status sentence and an already rendered notice section, which
// is placed unchanged after the status section.
std::string privacy_page_with(const std::string& status, const std::string& notice) {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Feruna "
         "Sync Privacy Notice</title>\n</head>\n<body>\n<main>\n<h1>Feruna Sync Privacy "
         "Notice</h1>\n<section aria-labelledby=\"registration-status-heading\">\n<h2 "
         "id=\"registration-status-heading\">Registration status</h2>\n<p>" +
         status + "</p>\n</section>\n" + notice + "\n</main>\n</body>\n</html>\n";
}

// The HTML status replaces the gate's sync registration is disabled prefix with its own wording
// and ends with a period. The notice part is the same section the registration form embeds.
TEST(PrivacyPage, RegistrationStatus) {
  const PrivacyNoticeConfig empty;
  EXPECT_EQ(privacy_page_html(empty),
            privacy_page_with("New account registration is disabled. Reason: controller name is "
                              "not configured.",
                              privacy_notice_section(empty)));
  const PrivacyNoticeConfig complete = testing_support::complete_public_config();
  EXPECT_EQ(privacy_page_html(complete),
            privacy_page_with("New account registration is available on this server.",
                              privacy_notice_section(complete)));
}

// Some JSON keys differ from the config field names, namely notice_version, purposes and
// retention. Unset texts are null, and the allow-list is an empty array rather than null.
TEST(PrivacyJson, NothingConfigured) {
  EXPECT_EQ(privacy_json(PrivacyNoticeConfig{}),
            "{\"service_mode\":\"public\",\"registration_available\":false,"
            "\"registration_problem\":\"sync registration is disabled: controller name is not "
            "configured\",\"controller_name\":null,\"controller_contact\":null,"
            "\"controller_fedi\":null,\"dpo_contact\":null,\"rights_contact\":null,"
            "\"notice_version\":null,\"data_categories\":null,\"purposes\":null,"
            "\"lawful_basis\":null,\"recipients\":null,\"international_transfers\":null,"
            "\"retention\":null,\"complaint_contact\":null,"
            "\"domestic_registration_allowlist\":[]}");
}

// The version Initial is kept in JSON even though the HTML section hides it. The rights contact
// falls back to the controller contact, the allow-list comes out sorted rather than in configured
// order, and domestic mode reports registration available with most texts unset.
TEST(PrivacyJson, DomesticWithTextsAndAllowList) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  config.controller_name = "Ada \"the\" Operator";
  config.controller_contact = "ada@home.example";
  config.privacy_notice_version = "Initial";
  config.domestic_registration_allowlist = {"acct:bob@b.example", "acct:ada@a.example"};
  EXPECT_EQ(privacy_json(config),
            "{\"service_mode\":\"domestic\",\"registration_available\":true,"
            "\"registration_problem\":null,\"controller_name\":\"Ada \\\"the\\\" Operator\","
            "\"controller_contact\":\"ada@home.example\",\"controller_fedi\":null,"
            "\"dpo_contact\":null,\"rights_contact\":\"ada@home.example\","
            "\"notice_version\":\"Initial\",\"data_categories\":null,\"purposes\":null,"
            "\"lawful_basis\":null,\"recipients\":null,\"international_transfers\":null,"
            "\"retention\":null,\"complaint_contact\":null,"
            "\"domestic_registration_allowlist\":[\"acct:ada@a.example\",\"acct:bob@b.example\"]}");
}

// Static pages are routed with a SQLite store whose root directory does not exist, and all three
// pages still answer 200; the home page names sqlite as the backend.
TEST(WebPages, RoutedWithoutTouchingTheStore) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  SyncState state(std::make_unique<SqliteSyncStore>("/nonexistent/feruna-storage-root"),
                  SyncLimits{}, config, nullptr);
  HttpRequest request;
  request.method = "GET";
  request.headers["x-feruna-script-name"] = "/sync";
  // A lone slash, a doubled slash and a path with a query string all reach the home page.
  for (const char* target : {"/", "//", "/?x=1"}) {
    request.target = target;
    // route's answer is compared whole against the response helpers, so status, headers and body
    // must all match.
    EXPECT_EQ(route(state, request),
              html_response(ResponseStatus::Ok, expected_home("/sync", "sqlite")))
        << target;
  }
  request.target = "/privacy";
  EXPECT_EQ(route(state, request), html_response(ResponseStatus::Ok, privacy_page_html(config)));
  request.target = "/api/v1/privacy";
  EXPECT_EQ(route(state, request), json_response(ResponseStatus::Ok, privacy_json(config)));
}

// The token is escaped inside the hidden field's value attribute. The full notice section sits
// between the introduction and the form, ahead of the acceptance checkbox whose value yes is what
// the submission checks for.
TEST(LoginPages, RegistrationFormEscapesTheToken) {
  const PrivacyNoticeConfig config = testing_support::complete_public_config();
  EXPECT_EQ(
      registration_page_html(config, "\"><b>"),
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Register "
      "with Feruna Sync</title>\n</head>\n<body>\n<main>\n<h1>Register with Feruna Sync</h1>\n"
      "<p>Registering creates a Feruna sync account for the Fediverse identity you authorise. "
      "This server will store the sync data described below until you delete the account or "
      "the retention policy applies.</p>\n<p>Enter your Fediverse instance or full account. "
      "Feruna will send you there to authorise this server.</p>\n" +
          privacy_notice_section(config) +
          "\n<form method=\"post\">\n<input type=\"hidden\" name=\"login_token\" "
          "value=\"&quot;&gt;&lt;b&gt;\">\n<p><label>Fediverse instance or account<br>\n<input "
          "type=\"text\" name=\"fedi_instance\" autocomplete=\"username\" "
          "required></label></p>\n<p><label><input type=\"checkbox\" name=\"privacy_acceptance\" "
          "value=\"yes\"> I have read and accept this Feruna sync server privacy "
          "notice.</label></p>\n<p><button type=\"submit\">Continue to Fediverse "
          "authorisation</button></p>\n</form>\n</main>\n</body>\n</html>\n");
}

// The device form has no notice section and no acceptance checkbox, which is why a login bound
// through it carries no acceptance.
TEST(LoginPages, DeviceAuthorizationForm) {
  EXPECT_EQ(device_authorization_page_html("abc"),
            "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Authorize Feruna Sync Device</title>\n</head>\n<body>\n<main>\n<h1>Authorize "
            "Feruna Sync Device</h1>\n<p>This authorizes this Feruna installation for an existing "
            "sync account. If you do not already have a Feruna sync account on this server, "
            "register an account first.</p>\n<form method=\"post\">\n<input type=\"hidden\" "
            "name=\"login_token\" value=\"abc\">\n<p><label>Fediverse instance or account<br>\n"
            "<input type=\"text\" name=\"fedi_instance\" autocomplete=\"username\" "
            "required></label></p>\n<p><button type=\"submit\">Continue to Fediverse "
            "authorisation</button></p>\n</form>\n</main>\n</body>\n</html>\n");
}

// The deletion form lists what is and is not deleted. The result page escapes the identity inside
// its code element and prints both counts, zero included.
TEST(AccountDeletionPages, FormAndResult) {
  EXPECT_EQ(
      account_deletion_page_html(),
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Delete "
      "Feruna Sync Account Data</title>\n</head>\n<body>\n<main>\n<h1>Delete Feruna Sync Account "
      "Data</h1>\n<p>This deletes the Feruna sync data held by this server for the verified "
      "Fediverse account: owned decks, stored deck bundles, review history bundles, Feruna sync "
      "tokens, completed login handoffs, and privacy-notice acceptance records.</p>\n<p>It does "
      "not delete your Fediverse account, local Feruna deck files, local review databases, local "
      "audio files, or web-server logs retained by the operator.</p>\n<form method=\"post\">\n"
      "<p><label>Fediverse account<br>\n<input type=\"text\" name=\"fedi_account\" "
      "autocomplete=\"username\" placeholder=\"@alex@social.example\" required></label></p>\n"
      "<p><label><input type=\"checkbox\" name=\"deletion_confirmation\" value=\"yes\"> I "
      "understand that this will permanently delete this account's Feruna sync data from this "
      "server.</label></p>\n<p><button type=\"submit\">Continue to Fediverse "
      "authorisation</button></p>\n</form>\n</main>\n</body>\n</html>\n");
  // After the identity come the deck count and the revoked token count, in that order, as the two
  // dd elements show.
  EXPECT_EQ(account_deleted_page_html("acct:a<b@social.example", 3, 0),
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Feruna "
            "Sync Account Data Deleted</title></head>\n<body><main><h1>Feruna Sync Account Data "
            "Deleted</h1><p>Deleted Feruna sync account data for "
            "<code>acct:a&lt;b@social.example</code>.</p><dl><dt>Synced decks "
            "deleted</dt><dd>3</dd><dt>Feruna sync tokens revoked</dt><dd>0</dd></dl><p>Local "
            "Feruna files and your Fediverse account were not changed.</p></main></body>\n"
            "</html>\n");
}

}  // namespace
}  // namespace feruna
