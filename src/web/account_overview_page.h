#pragma once
// The account page's two faces: the sign-in form, and what a signed-in holder sees of the
// account. Plain HTML; every value from the store or the client is escaped, and every link
// and form action goes through script_path.

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "sync/model/deck_record.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/model/session_summary.h"

namespace feruna {

struct AccountDeckRow {
  DeckRecord record;
  uint64_t size = 0;  // bytes of the bundle the owner downloads
};

struct AccountOverview {
  std::string owner_identity;
  std::string form_token;
  std::vector<SessionSummary> sessions;
  std::vector<AccountDeckRow> decks;
  std::vector<PrivacyAcceptance> acceptances;
};

// "Feruna Sync Account": a form posting "fedi_account" to the page itself.
std::string account_sign_in_html();

// "Your Feruna Sync Account": the identity; a table of the devices (name or "Unnamed
// device", signed in, last used, each with a sign-out form posting "session" and
// "form_token" to /account/sign-out); the "sign out every device" form (session=all); the
// decks (title, revision, visibility, size); the privacy acceptances (version and date); links
// to /account/export and /auth/fedi/delete; the "sign out of this page" form
// (session=page). Times are UTC to the minute.
std::string account_overview_html(const HttpRequest& request, const AccountOverview& overview);

// "Feruna Sync Account": a page that sends the browser on to /account at once, with a link
// for the same. A same-site step, so the browser sends the page's SameSite=Strict cookie,
// which it withholds at the end of a redirect chain that began on the instance's site.
std::string account_signed_in_html(const HttpRequest& request);

}  // namespace feruna
