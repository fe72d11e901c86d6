#pragma once
// PendingLogin: a device login that was started and has not reached its OAuth callback yet,
// with the rules every stored or returned record obeys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_auth_error.h"

namespace feruna {

// Instance URL of a login whose instance is not known yet. The reserved top-level domain
// "invalid" guarantees that nothing is ever contacted under it.
inline constexpr std::string_view kPlaceholderInstanceUrl = "https://pending.invalid/";
// Client id, client secret and redirect URI of such a login.
inline constexpr std::string_view kPlaceholderOAuthValue = "pending";

struct PendingLogin {
  std::string login_token;
  std::string instance_url;
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::optional<std::string> expected_owner_identity;
  int64_t created_at_unix_seconds = 0;
  // The four acceptance values are all present (registration flow) or all absent.
  std::optional<std::string> accepted_notice_version;
  std::optional<std::string> accepted_notice_hash;
  std::optional<std::string> accepted_lawful_basis;
  std::optional<int64_t> accepted_at_unix_seconds;
  // token_digest of the nonce cookie set in the browser that posted the login's form; only
  // a callback from that browser may take the login. Absent until a form binds the login.
  std::optional<std::string> browser_nonce_digest;

  bool operator==(const PendingLogin&) const = default;
};

// The instance data that binds a pending login to an OAuth application.
struct PendingLoginBinding {
  std::string instance_url;
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::optional<std::string> expected_owner_identity;
  std::optional<std::string> browser_nonce_digest;
};

// The privacy-notice values accepted in the registration form.
struct NoticeAcceptance {
  std::string notice_version;
  std::string notice_hash;
  std::string lawful_basis;
};

// Applies the record invariants: the five required texts trimmed, non-empty and single-line;
// optional texts trimmed, absent when blank, single-line; acceptance all or nothing. Fails
// with the Input error naming the first offending column (a lone missing acceptance value
// is reported as that column being empty).
Result<PendingLogin, SyncAuthError> check_pending_login(PendingLogin login);

// Checks the binding's values under their column names; returns them trimmed.
Result<PendingLoginBinding, SyncAuthError> check_binding(PendingLoginBinding binding);

// Checks the acceptance values under the column names accepted_notice_version,
// accepted_notice_hash and accepted_lawful_basis; returns them trimmed.
Result<NoticeAcceptance, SyncAuthError> check_acceptance(NoticeAcceptance acceptance);

// A new login with a fresh login token, the placeholder instance values and no expected
// owner, created at `now`. Fails with TokenGeneration.
Result<PendingLogin, SyncAuthError> new_placeholder_login(int64_t now);

// A new login with a fresh login token for the checked binding, created at `now`.
Result<PendingLogin, SyncAuthError> new_bound_login(const PendingLoginBinding& binding,
                                                    int64_t now);

// Replaces instance URL, client id, client secret, redirect URI, expected owner and
// browser nonce digest.
void apply_binding(PendingLogin& login, const PendingLoginBinding& binding);

// Whether the login was bound in the browser whose nonce cookie has this digest. A login
// without a digest belongs to no browser.
bool bound_to_browser(const PendingLogin& login, std::string_view browser_nonce_digest);

// Sets the four acceptance fields, accepted at `now`.
void apply_acceptance(PendingLogin& login, const NoticeAcceptance& acceptance, int64_t now);

}  // namespace feruna
