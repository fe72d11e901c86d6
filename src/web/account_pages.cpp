/*
 * Handles the account page's routes: showing the page, starting and finishing the Fediverse
 * sign-in, signing sessions out, and streaming the data export. Each signed-in action first
 * resolves the visitor from the page cookie. A missing visitor sends the browser back to /account.
 * Sign-out posts must be same-site and must carry the cookie's form token before any session is
 * touched. The export picks a live or copied snapshot source depending on whether the store is
 * serialised.
 */
#include "web/account_pages.h"

#include <algorithm>
#include <memory>
#include <set>

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "http/form_body.h"
#include "http/request_urls.h"
#include "net/form_urlencoded.h"
#include "sync/account_service.h"
#include "sync/copied_account_snapshot.h"
#include "sync/sync_service.h"
#include "web/account_confirmation.h"
#include "web/account_export_archive.h"
#include "web/account_overview_page.h"
#include "web/account_page_session.h"
#include "web/error_pages.h"
#include "web/form_origin.h"

namespace feruna {
namespace {

constexpr std::string_view kCallbackPath = "/account/callback";

// Error texts used by the shared confirmation helpers for the sign-in flow.
constexpr ConfirmationTexts kTexts{
    "enter the full Fediverse account to sign in to the account page",
    {"sync account page state is missing",
     "sync account page token was not found or has already been used"},
    "sync account page target is missing",
    "authenticated Fediverse account does not match the account entered"};

HttpResponse bad_request_page(std::string_view message) {
  return account_error_page(ResponseStatus::BadRequest, message);
}

HttpResponse back_to_account_page(const HttpRequest& request) {
  return redirect_response(script_path(request, "/account"));
}

// The decks with the sizes the store records: no bundle is opened for the page.
Result<std::vector<AccountDeckRow>, SyncServiceError> deck_rows(SyncState& state,
                                                                const std::string& owner) {
  // Sizes come from the store's records, so listing many decks costs no bundle reads.
  FERUNA_TRY(auto decks, list_owner_sized_decks(state, owner));
  std::vector<AccountDeckRow> rows;
  for (SizedDeck& deck : decks) rows.push_back({std::move(deck.record), deck.stored_bytes});
  return rows;
}

// The three reads run in turn, and the first store failure stops the overview.
Result<AccountOverview, SyncServiceError> read_overview(SyncState& state,
                                                        const AccountPageVisitor& visitor) {
  const std::string& owner = visitor.owner_identity;
  FERUNA_TRY(auto sessions, list_owner_sessions(state, owner));
  FERUNA_TRY(auto decks, deck_rows(state, owner));
  FERUNA_TRY(auto acceptances, privacy_acceptances(state, owner));
  return AccountOverview{owner, visitor.form_token, std::move(sessions), std::move(decks),
                         std::move(acceptances)};
}

// What the page's sign-out forms can name: this page, every device, or one session id.
bool is_session_choice(std::string_view session) {
  // Only lowercase hex counts: a 32-character id in uppercase is rejected.
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return session == "page" || session == "all" ||
         (session.size() == 32 && std::all_of(session.begin(), session.end(), hex));
}

// The page's forms carry each field once; a form with a repeated one is not the page's, and
// which of its values was meant cannot be told.
bool has_repeated_field(const FormPairs& pairs) {
  // insert().second is false on the second sight of a name, which marks the form as repeated.
  std::set<std::string> seen;
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const auto& pair) { return !seen.insert(pair.first).second; });
}

// The sign-out form's fields, once the post is known to come from the page itself.
Result<std::pair<AccountPageVisitor, std::string>, HttpResponse> read_sign_out(
    SyncState& state, const HttpRequest& request) {
  // Same-site is checked first. Repetition is recorded before last_values keeps only the last
  // value per field, because that step would hide it.
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, account_error_page));
  FERUNA_TRY_MAP(auto pairs, read_form_pairs(request), bad_request_page);
  const bool repeated = has_repeated_field(pairs);
  FormFields form = last_values(std::move(pairs));
  FERUNA_TRY(auto visitor, account_page_visitor(state, request));
  if (!visitor) return make_err(back_to_account_page(request));
  // The token check comes before the session value is checked, so a post without the page's token
  // gets 403 whatever it names.
  if (form["form_token"] != visitor->form_token) {
    return make_err(
        account_error_page(ResponseStatus::Forbidden, "account page form token is not valid"));
  }
  if (repeated || !is_session_choice(form["session"])) {
    return make_err(bad_request_page("account page form is not valid"));
  }
  return std::pair{std::move(*visitor), form["session"]};
}

// Where the export reads its snapshot. A store reached under the state's lock is copied under
// it first, so that the archive is written to a slow client after the lock is released.
Result<AccountSnapshotSource, std::string> export_source(SyncState& state, const std::string& owner,
                                                         CopiedAccountSnapshot& copy) {
  // The live store is read while the archive is written, all inside with_store.
  if (!state.store_is_serialised()) {
    return AccountSnapshotSource([&state, &owner](AccountSnapshotReader& reader) {
      Result<Unit, SyncStoreError> read = Unit{};
      // This store never takes the state's lock, so with_store always runs the read.
      state.with_store(
          [&](SyncStore& store) { read = store.read_account_snapshot(owner, reader); });
      return read;
    });
  }
  // Under the lock the snapshot is copied into `copy`. If the store cannot be reached, the export
  // fails before any byte is sent.
  std::optional<Result<Unit, SyncStoreError>> read;
  const bool reached = state.with_store(
      [&](SyncStore& store) { read.emplace(store.read_account_snapshot(owner, copy)); });
  if (!reached || !read) return make_err(std::string("sync state is unavailable"));
  // The store's error is kept and handed back at replay, so write_account_export reports it as the
  // store's own message.
  return AccountSnapshotSource([&copy, read = std::move(*read)](
                                   AccountSnapshotReader& reader) -> Result<Unit, SyncStoreError> {
    if (!read) return make_err(read.error());
    return copy.replay(reader);
  });
}

// The archive written straight to the connection from one snapshot: its length goes out
// with the head, once every bundle has passed its first check.
Result<Unit, std::string> send_export(SyncState& state, const std::string& owner, BodyStream& out) {
  // `copy` must outlive the source, whose lambda holds a reference to it; both end with this call.
  CopiedAccountSnapshot copy;
  FERUNA_TRY(const AccountSnapshotSource source, export_source(state, owner, copy));
  // The length sink starts the response with its Content-Length, and this happens only after every
  // bundle has passed its first check.
  FERUNA_RETURN_IF_ERROR(
      write_account_export([&out](std::string_view bytes) { return out.write(bytes); }, source,
                           [&out](uint64_t length) { return out.start(length); }));
  return Unit{};
}

// The reason may name files of the server: it goes to the log only.
HttpResponse export_failed(const std::string& reason) {
  // The page says only "could not export account data"; the detailed reason goes to log_reason.
  HttpResponse failed =
      account_error_page(ResponseStatus::InternalServerError, "could not export account data");
  failed.log_reason = "could not export account data: " + reason;
  return failed;
}

}  // namespace

// With no valid cookie the sign-in form is shown with 200, not a redirect.
HandlerAnswer account_page(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_TRY(const auto visitor, account_page_visitor(state, request));
  if (!visitor) return html_response(ResponseStatus::Ok, account_sign_in_html());
  FERUNA_TRY_MAP(const auto overview, read_overview(state, *visitor), auth_error_response);
  return html_response(ResponseStatus::Ok, account_overview_html(request, overview));
}

HandlerAnswer account_sign_in(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, account_error_page));
  FERUNA_TRY_MAP(auto form, read_form_body(request), bad_request_page);
  FERUNA_TRY(const auto address, read_entered_account(form, kTexts, account_error_page));
  return start_account_confirmation(state, request, address, kCallbackPath, "/account",
                                    account_error_page);
}

// The browser gets the signed-in redirect page together with the new cookie, so the follow-up
// request to /account carries it.
HandlerAnswer account_callback(SyncState& state, HttpRequest request, const RouteParams& params) {
  FERUNA_TRY(const std::string identity,
             finish_account_confirmation(state, request, params, kTexts, kCallbackPath,
                                         account_error_page));
  FERUNA_TRY(std::string cookie, open_account_page_cookie(state, request, identity));
  HttpResponse response = html_response(ResponseStatus::Ok, account_signed_in_html(request));
  response.set_header("set-cookie", std::move(cookie));
  return response;
}

HandlerAnswer account_sign_out(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_TRY(const auto read, read_sign_out(state, request));
  const auto& [visitor, session] = read;
  HttpResponse response = back_to_account_page(request);
  Result<Unit, SyncServiceError> done = Unit{};
  // Only "page" clears this browser's cookie; "all" and a single id revoke device sessions and
  // leave the page signed in.
  if (session == "page") {
    done = close_account_page(state, visitor.cookie_digest);
    response.set_header("set-cookie", cleared_account_page_cookie(request));
  } else if (session == "all") {
    auto revoked = revoke_owner_sessions(state, visitor.owner_identity);
    // Only the failure matters; the value of a successful revoke is dropped.
    if (!revoked) done = make_err(std::move(revoked).error());
  } else {
    auto revoked = revoke_owner_session(state, visitor.owner_identity, session);
    if (!revoked) done = make_err(std::move(revoked).error());
  }
  if (!done) return auth_error_response(done.error());
  return response;
}

// The head is prepared now, but the body is produced later by streamed_body. Export failures go
// through export_failed, and the owner is copied into the lambda.
HandlerAnswer account_export(SyncState& state, HttpRequest request, const RouteParams&) {
  auto visitor = account_page_visitor(state, request);
  if (!visitor) return std::move(visitor).error();
  if (!*visitor) return back_to_account_page(request);
  HttpResponse response = html_response(ResponseStatus::Ok, "");
  response.set_header("content-type", "application/zip");
  response.set_header("content-disposition",
                      "attachment; filename=\"feruna-sync-account-data.zip\"");
  response.streamed_body = std::make_shared<const StreamedBody>(
      StreamedBody{[&state, owner = (*visitor)->owner_identity](BodyStream& out) {
                     return send_export(state, owner, out);
                   },
                   export_failed});
  return response;
}

}  // namespace feruna
