#pragma once
// MastodonOAuthProvider: the OAuth authorisation-code login against a Mastodon-compatible
// instance, with an application registered on the fly for every login start.

#include "sync_oauth/instance_client.h"
#include "sync_oauth/oauth_provider.h"

namespace feruna {

// Sent to instances as the registered application's website.
inline constexpr const char* kProductHomePageUrl = "https://feruna.app";

struct MastodonOAuthOptions {
  // Where instances may be reached; the default resolves through the system resolver and
  // refuses every non-public address.
  InstanceResolver resolver = [](std::string_view instance_url) {
    return resolve_instance_addresses(instance_url);
  };
  // PEM roots to trust instead of the system store; empty for the system store.
  std::string ca_file;
  std::chrono::milliseconds timeout{30000};  // per request
};

class MastodonOAuthProvider final : public OAuthProvider {
 public:
  // Production settings: system resolver with the address checks, system trust store,
  // 30 seconds per request. Other options exist for tests talking to a loopback instance.
  explicit MastodonOAuthProvider(MastodonOAuthOptions options = {});

  // "MastodonOAuthProvider".
  std::string describe() const override;

  // Normalises the instance URL and checks the redirect URI (InvalidField "redirect_uri
  // ..."), registers an application (POST /api/v1/apps, label "application registration",
  // members client_id and client_secret) and returns the authorisation URL
  // "{instance}/oauth/authorize?client_id=..&redirect_uri=..&response_type=code&scope=.."
  // without the state parameter.
  Result<OAuthStart, OAuthError> start(std::string_view instance_url,
                                       std::string_view redirect_uri) const override;

  // Checks the code (InvalidField "authorization_code ...") before any contact, exchanges it
  // (POST /oauth/token, label "token exchange", member access_token), verifies the account
  // (GET /api/v1/accounts/verify_credentials, label "credential verification", member acct,
  // InvalidField "acct must not contain white space or control characters" when it does,
  // ForeignAccount when it names another host or port; the identity is owner_identity_for
  // the pending login's instance) and always revokes the token once there is one (POST
  // /oauth/revoke, label "token revocation", status only). A verification failure wins over a
  // revocation failure; a failed revocation fails an otherwise good login.
  Result<std::string, OAuthError> finish(const PendingLogin& login,
                                         std::string_view code) const override;

 private:
  InstanceClientSettings settings_;
};

}  // namespace feruna
