#pragma once
// The account page: its holder signs in through the same OAuth confirmation as the account
// deletion, then sees the devices, decks and privacy acceptances, signs devices out and
// downloads the account's data. Error pages are account_error_page.

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// GET /account: the overview for a visitor signed in (account_page_session.h), else the
// sign-in form. Store failures as auth_error_response.
HandlerAnswer account_page(SyncState& state, HttpRequest request, const RouteParams& params);

// POST /account: require_same_site_post, the "fedi_account" field (read_entered_account;
// an instance only: 400 "enter the full Fediverse account to sign in to the account page"),
// then start_account_confirmation returning to /account/callback.
HandlerAnswer account_sign_in(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /account/callback: finish_account_confirmation (400 "sync account page state is
// missing", "sync account page token was not found or has already been used", "sync account
// page target is missing"; 403 "authenticated Fediverse account does not match the account
// entered"), then a new sign-in whose cookie is set with account_signed_in_html, which sends
// the browser on to /account.
HandlerAnswer account_callback(SyncState& state, HttpRequest request, const RouteParams& params);

// POST /account/sign-out with "session" and "form_token". 403 "sync form was submitted from
// another site"; 400 form decoding errors; a visitor not signed in is sent to /account (303);
// 403 "account page form token is not valid"; 400 "account page form is not valid" for a
// repeated field or a "session" that is none of: a device's session id (32 lower-case hex
// digits: that session ends), "all" (every device's session ends) or "page" (this sign-in
// ends and its cookie is cleared); then 303 to /account. An unknown session id changes
// nothing.
HandlerAnswer account_sign_out(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /account/export: for a signed-in visitor, 200 "application/zip" with the archive of
// write_account_export from the store's read_account_snapshot, written straight to the
// connection as a streamed body (its Content-Length told before its first byte); otherwise
// 303 to /account. A failure before the head is sent (the store's, a bundle that fails its
// first check) is answered 500 "could not export account data", the error kept as the log
// reason; one after it cuts the connection.
HandlerAnswer account_export(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
