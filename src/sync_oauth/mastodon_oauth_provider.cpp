/*
 * Runs the authorisation-code login against an instance through InstanceClient. start checks its
 * input, registers an application at /api/v1/apps and builds the authorisation URL from the
 * returned client credentials. finish takes the pending login and the code the user brings back,
 * exchanges the code for an access token, asks the instance whose token it is and then revokes the
 * token. Each network step goes through json_answer or check_status, so an unexpected status fails
 * before any body member is read.
 */
#include "sync_oauth/mastodon_oauth_provider.h"

#include "base/result.h"
#include "sync/model/sync_input_error.h"
#include "sync_oauth/instance_url.h"
#include "sync_oauth/owner_identity.h"

namespace feruna {
namespace {

constexpr const char* kScope = "read:accounts";
constexpr const char* kApplicationName = "Feruna Sync";

Result<std::string, OAuthError> checked_line(std::string_view field, std::string_view value) {
  // Maps require_line's error to InvalidField, so a bad value fails before the instance is
  // contacted.
  FERUNA_TRY_MAP(auto line, require_line(field, value), OAuthError::invalid_field);
  return line;
}

// The JSON answer of an exchange, after the status check.
Result<nlohmann::json, OAuthError> json_answer(std::string_view label,
                                               Result<HttpAnswer, OAuthError> answer) {
  // A transport failure passes on unchanged; only a response that actually came back reaches the
  // status check and then JSON parsing.
  if (!answer) return make_err(std::move(answer.error()));
  FERUNA_RETURN_IF_ERROR(check_status(label, answer.value()));
  return parse_json_body(label, answer.value().body);
}

Result<std::string, OAuthError> authorization_url(std::string_view instance_url,
                                                  std::string_view client_id,
                                                  std::string_view client_secret,
                                                  std::string_view redirect_uri) {
  FERUNA_TRY(auto instance, normalize_instance_url(instance_url));
  FERUNA_TRY(auto id, checked_line("client_id", client_id));
  // client_secret is checked for a single line but is not placed in the URL.
  FERUNA_RETURN_IF_ERROR(checked_line("client_secret", client_secret));
  FERUNA_TRY(auto redirect, checked_line("redirect_uri", redirect_uri));
  return instance + "/oauth/authorize?" +
         form_urlencode({{"client_id", id},
                         {"redirect_uri", redirect},
                         {"response_type", "code"},
                         {"scope", kScope}});
}

Result<std::string, OAuthError> exchange_code(InstanceClient& client, const PendingLogin& login,
                                              const std::string& code) {
  FERUNA_TRY(auto token,
             json_answer("token exchange",
                         client.post_form("/oauth/token", {{"grant_type", "authorization_code"},
                                                           {"client_id", login.client_id},
                                                           {"client_secret", login.client_secret},
                                                           {"redirect_uri", login.redirect_uri},
                                                           {"scope", kScope},
                                                           {"code", code}})));
  // Every other member of the token response is ignored.
  return required_string(token, "access_token");
}

Result<std::string, OAuthError> verify_account(InstanceClient& client, const PendingLogin& login,
                                               const std::string& access_token) {
  FERUNA_TRY(auto account, json_answer("credential verification",
                                       client.get_with_bearer("/api/v1/accounts/verify_credentials",
                                                              access_token)));
  FERUNA_TRY(auto acct, required_string(account, "acct"));
  // The name becomes part of an account's key: nothing in it may hide or split text.
  FERUNA_TRY_MAP(auto name, require_word("acct", acct), OAuthError::invalid_field);
  // The identity is built from login.instance_url, the instance the login started on, not from the
  // instance the client reached.
  return owner_identity_for(login.instance_url, name);
}

Result<Unit, OAuthError> revoke_token(InstanceClient& client, const PendingLogin& login,
                                      const std::string& access_token) {
  FERUNA_TRY(auto answer, client.post_form("/oauth/revoke", {{"client_id", login.client_id},
                                                             {"client_secret", login.client_secret},
                                                             {"token", access_token}}));
  // Only the status counts; the body of the revocation answer is never read.
  return check_status("token revocation", answer);
}

}  // namespace

MastodonOAuthProvider::MastodonOAuthProvider(MastodonOAuthOptions options)
    : settings_{std::move(options.resolver), std::move(options.ca_file), options.timeout} {}

std::string MastodonOAuthProvider::describe() const { return "MastodonOAuthProvider"; }

Result<OAuthStart, OAuthError> MastodonOAuthProvider::start(std::string_view instance_url,
                                                            std::string_view redirect_uri) const {
  FERUNA_TRY(auto instance, normalize_instance_url(instance_url));
  FERUNA_TRY(auto redirect, checked_line("redirect_uri", redirect_uri));
  // The instance URL and redirect URI are both checked before open resolves and contacts the
  // instance.
  FERUNA_TRY(auto client, InstanceClient::open(instance, settings_));
  FERUNA_TRY(auto registered,
             json_answer("application registration",
                         client.post_form("/api/v1/apps", {{"client_name", kApplicationName},
                                                           {"redirect_uris", redirect},
                                                           {"scopes", kScope},
                                                           {"website", kProductHomePageUrl}})));
  FERUNA_TRY(auto client_id, required_string(registered, "client_id"));
  FERUNA_TRY(auto client_secret, required_string(registered, "client_secret"));
  FERUNA_TRY(auto url, authorization_url(instance, client_id, client_secret, redirect));
  return OAuthStart{std::move(instance), std::move(client_id), std::move(client_secret),
                    std::move(url)};
}

Result<std::string, OAuthError> MastodonOAuthProvider::finish(const PendingLogin& login,
                                                              std::string_view code) const {
  FERUNA_TRY(auto checked_code, checked_line("authorization_code", code));
  FERUNA_TRY(auto client, InstanceClient::open(login.instance_url, settings_));
  FERUNA_TRY(auto access_token, exchange_code(client, login, checked_code));
  // Verification and revocation both run before either result is looked at, so the token is
  // revoked even when verification fails. A failed exchange has already returned, leaving no token
  // to revoke.
  auto identity = verify_account(client, login, access_token);
  auto revoked = revoke_token(client, login, access_token);
  // Verification's error is returned first; a revocation error only replaces an identity that was
  // good.
  if (!identity) return identity;
  if (!revoked) return make_err(std::move(revoked.error()));
  return identity;
}

}  // namespace feruna
