#include "web/account_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "http/form_body.h"
#include "http/request_urls.h"
#include "sync/account_service.h"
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

// The listed decks with the size of the bundle each serves its owner; a deck deleted
// meanwhile is left out.
Result<std::vector<AccountDeckRow>, SyncServiceError> deck_rows(SyncState& state,
                                                                const std::string& owner) {
  FERUNA_TRY(auto decks, list_owner_decks(state, owner));
  std::vector<AccountDeckRow> rows;
  for (DeckRecord& deck : decks) {
    auto bundle = download_deck(state, deck.deck_uuid, DownloadScope::Owner, owner);
    if (!bundle && bundle.error().kind() == SyncServiceError::Kind::DownloadRefused) continue;
    if (!bundle) return make_err(std::move(bundle).error());
    rows.push_back({std::move(deck), bundle->bundle.length()});
  }
  return rows;
}

Result<AccountOverview, SyncServiceError> read_overview(SyncState& state,
                                                        const AccountPageVisitor& visitor) {
  const std::string& owner = visitor.owner_identity;
  FERUNA_TRY(auto sessions, list_owner_sessions(state, owner));
  FERUNA_TRY(auto decks, deck_rows(state, owner));
  FERUNA_TRY(auto acceptances, privacy_acceptances(state, owner));
  return AccountOverview{owner, visitor.form_token, std::move(sessions), std::move(decks),
                         std::move(acceptances)};
}

// The sign-out form's fields, once the post is known to come from the page itself.
Result<std::pair<AccountPageVisitor, std::string>, HttpResponse> read_sign_out(
    SyncState& state, const HttpRequest& request) {
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, account_error_page));
  FERUNA_TRY_MAP(auto form, read_form_body(request), bad_request_page);
  FERUNA_TRY(auto visitor, account_page_visitor(state, request));
  if (!visitor) return make_err(back_to_account_page(request));
  if (form["form_token"] != visitor->form_token) {
    return make_err(
        account_error_page(ResponseStatus::Forbidden, "account page form token is not valid"));
  }
  return std::pair{std::move(*visitor), form["session"]};
}

// An unlinked file in the temporary directory: the archive never sits in memory.
Result<UniqueFd, std::string> spool_file() {
  const std::string directory = std::filesystem::temp_directory_path().string();
  UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return make_err("could not create spool file: " + std::string(strerror(errno)));
  return fd;
}

Result<Unit, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return make_err("could not write spool file: " + std::string(strerror(errno)));
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return Unit{};
}

Result<FileBody, std::string> spooled_export(SyncState& state, const std::string& owner) {
  FERUNA_TRY(auto fd, spool_file());
  uint64_t length = 0;
  std::optional<Result<size_t, std::string>> written;
  const bool reached = state.with_store([&](SyncStore& store) {
    written.emplace(write_account_export(store, owner, [&](std::string_view bytes) {
      length += bytes.size();
      return write_all(fd.get(), bytes);
    }));
  });
  if (!reached || !written) return make_err(std::string("sync state is unavailable"));
  if (!*written) return make_err(std::move(*written).error());
  return FileBody{std::make_shared<const UniqueFd>(std::move(fd)), length};
}

}  // namespace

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
  if (session == "page") {
    done = close_account_page(state, visitor.cookie_digest);
    response.set_header("set-cookie", cleared_account_page_cookie(request));
  } else if (session == "all") {
    auto revoked = revoke_owner_sessions(state, visitor.owner_identity);
    if (!revoked) done = make_err(std::move(revoked).error());
  } else {
    auto revoked = revoke_owner_session(state, visitor.owner_identity, session);
    if (!revoked) done = make_err(std::move(revoked).error());
  }
  if (!done) return auth_error_response(done.error());
  return response;
}

HandlerAnswer account_export(SyncState& state, HttpRequest request, const RouteParams&) {
  auto visitor = account_page_visitor(state, request);
  if (!visitor) return std::move(visitor).error();
  if (!*visitor) return back_to_account_page(request);
  auto body = spooled_export(state, (*visitor)->owner_identity);
  if (!body) {
    return account_error_page(ResponseStatus::InternalServerError,
                              "could not export account data: " + body.error());
  }
  HttpResponse response = html_response(ResponseStatus::Ok, "");
  response.set_header("content-type", "application/zip");
  response.set_header("content-disposition",
                      "attachment; filename=\"feruna-sync-account-data.zip\"");
  response.file_body = std::move(body).value();
  return response;
}

}  // namespace feruna
