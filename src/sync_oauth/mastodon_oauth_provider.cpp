#include "sync_oauth/mastodon_oauth_provider.h"

#include "sync/sync_input_error.h"
#include "sync_oauth/instance_url.h"
#include "sync_oauth/owner_identity.h"

namespace feruna {
namespace {

constexpr const char* kScope = "read:accounts";
constexpr const char* kApplicationName = "Feruna Sync";

Result<std::string, OAuthError> checked_line(std::string_view field, std::string_view value) {
  auto line = require_line(field, value);
  if (!line) return make_err(OAuthError::invalid_field(std::move(line.error())));
  return std::move(line.value());
}

// The JSON answer of an exchange, after the status check.
Result<nlohmann::json, OAuthError> json_answer(std::string_view label,
                                               Result<HttpAnswer, OAuthError> answer) {
  if (!answer) return make_err(std::move(answer.error()));
  auto status = check_status(label, answer.value());
  if (!status) return make_err(std::move(status.error()));
  return parse_json_body(label, answer.value().body);
}

Result<std::string, OAuthError> authorization_url(std::string_view instance_url,
                                                  std::string_view client_id,
                                                  std::string_view client_secret,
                                                  std::string_view redirect_uri) {
  auto instance = normalize_instance_url(instance_url);
  if (!instance) return make_err(std::move(instance.error()));
  auto id = checked_line("client_id", client_id);
  if (!id) return make_err(std::move(id.error()));
  auto secret = checked_line("client_secret", client_secret);
  if (!secret) return make_err(std::move(secret.error()));
  auto redirect = checked_line("redirect_uri", redirect_uri);
  if (!redirect) return make_err(std::move(redirect.error()));
  return instance.value() + "/oauth/authorize?" +
         form_urlencode({{"client_id", id.value()},
                         {"redirect_uri", redirect.value()},
                         {"response_type", "code"},
                         {"scope", kScope}});
}

Result<std::string, OAuthError> exchange_code(InstanceClient& client, const PendingLogin& login,
                                              const std::string& code) {
  auto token = json_answer("token exchange",
                           client.post_form("/oauth/token", {{"grant_type", "authorization_code"},
                                                             {"client_id", login.client_id},
                                                             {"client_secret", login.client_secret},
                                                             {"redirect_uri", login.redirect_uri},
                                                             {"scope", kScope},
                                                             {"code", code}}));
  if (!token) return make_err(std::move(token.error()));
  return required_string(token.value(), "access_token");
}

Result<std::string, OAuthError> verify_account(InstanceClient& client, const PendingLogin& login,
                                               const std::string& access_token) {
  auto account =
      json_answer("credential verification",
                  client.get_with_bearer("/api/v1/accounts/verify_credentials", access_token));
  if (!account) return make_err(std::move(account.error()));
  auto acct = required_string(account.value(), "acct");
  if (!acct) return acct;
  return owner_identity_for(login.instance_url, acct.value());
}

Result<Unit, OAuthError> revoke_token(InstanceClient& client, const PendingLogin& login,
                                      const std::string& access_token) {
  auto answer = client.post_form("/oauth/revoke", {{"client_id", login.client_id},
                                                   {"client_secret", login.client_secret},
                                                   {"token", access_token}});
  if (!answer) return make_err(std::move(answer.error()));
  return check_status("token revocation", answer.value());
}

}  // namespace

MastodonOAuthProvider::MastodonOAuthProvider(MastodonOAuthOptions options)
    : settings_{std::move(options.resolver), std::move(options.ca_file), options.timeout} {}

std::string MastodonOAuthProvider::describe() const { return "MastodonOAuthProvider"; }

Result<OAuthStart, OAuthError> MastodonOAuthProvider::start(std::string_view instance_url,
                                                            std::string_view redirect_uri) const {
  auto instance = normalize_instance_url(instance_url);
  if (!instance) return make_err(std::move(instance.error()));
  auto redirect = checked_line("redirect_uri", redirect_uri);
  if (!redirect) return make_err(std::move(redirect.error()));
  auto client = InstanceClient::open(instance.value(), settings_);
  if (!client) return make_err(std::move(client.error()));
  auto registered =
      json_answer("application registration",
                  client.value().post_form("/api/v1/apps", {{"client_name", kApplicationName},
                                                            {"redirect_uris", redirect.value()},
                                                            {"scopes", kScope},
                                                            {"website", kProductHomePageUrl}}));
  if (!registered) return make_err(std::move(registered.error()));
  auto client_id = required_string(registered.value(), "client_id");
  if (!client_id) return make_err(std::move(client_id.error()));
  auto client_secret = required_string(registered.value(), "client_secret");
  if (!client_secret) return make_err(std::move(client_secret.error()));
  auto url = authorization_url(instance.value(), client_id.value(), client_secret.value(),
                               redirect.value());
  if (!url) return make_err(std::move(url.error()));
  return OAuthStart{std::move(instance.value()), std::move(client_id.value()),
                    std::move(client_secret.value()), std::move(url.value())};
}

Result<std::string, OAuthError> MastodonOAuthProvider::finish(const PendingLogin& login,
                                                              std::string_view code) const {
  auto checked_code = checked_line("authorization_code", code);
  if (!checked_code) return make_err(std::move(checked_code.error()));
  auto client = InstanceClient::open(login.instance_url, settings_);
  if (!client) return make_err(std::move(client.error()));
  auto access_token = exchange_code(client.value(), login, checked_code.value());
  if (!access_token) return make_err(std::move(access_token.error()));
  auto identity = verify_account(client.value(), login, access_token.value());
  auto revoked = revoke_token(client.value(), login, access_token.value());
  if (!identity) return identity;
  if (!revoked) return make_err(std::move(revoked.error()));
  return identity;
}

}  // namespace feruna
