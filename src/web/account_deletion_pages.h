#pragma once
// Account deletion from the browser: a form naming the account, an OAuth login at its
// instance, and a callback that deletes exactly the entered and authenticated account.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// Example account shown as the form field's placeholder.
inline constexpr std::string_view kExampleAccount = "@alex@social.example";

// The form page; always the same text.
std::string account_deletion_page_html();

// The result page with the escaped identity and both counts.
std::string account_deleted_page_html(std::string_view owner_identity, uint64_t decks,
                                      uint64_t tokens);

// GET /auth/fedi/delete: 200 with the form.
HandlerAnswer account_deletion_page(SyncState& state, HttpRequest request,
                                    const RouteParams& params);

// POST /auth/fedi/delete. Deletion error pages: 403 "sync form was submitted from another
// site" (require_same_site_post); 400 form decoding error, "account deletion
// confirmation is required", "Fediverse account is required", "enter the full Fediverse
// account to delete Feruna sync account data" (an instance only), the callback host error.
// Instance failures as oauth_error_response; rate limits (login starts, pending logins per
// instance) and store failures as auth_error_response. On success a new pending login
// expecting the account, bound to a new browser nonce, and 303 to the instance with its
// token as state, setting the nonce's cookie.
HandlerAnswer account_deletion_submission(SyncState& state, HttpRequest request,
                                          const RouteParams& params);

// GET /auth/fedi/delete/callback. Deletion error pages: 400 for a missing state ("sync
// account deletion state is missing") or code, an unknown or used state, a login of
// another flow or of another browser ("sync account deletion token was not found or has
// already been used", see take_callback_login), a
// login without target ("sync
// account deletion target is missing"); 403 "authenticated Fediverse account does not match
// the account entered for deletion". Then delete_account and 200 with the counts. Every
// answer is counted in login_outcomes().
HandlerAnswer account_deletion_callback(SyncState& state, HttpRequest request,
                                        const RouteParams& params);

}  // namespace feruna
