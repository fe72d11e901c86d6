#pragma once
// OAuthProvider: how the web login reaches a Fediverse instance. SyncState holds one
// provider, shared by every request thread; implementations are immutable.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

struct OAuthStart {
  std::string instance_url;       // canonical
  std::string client_id;          // issued by the instance
  std::string client_secret;      // issued by the instance
  std::string authorization_url;  // the instance's authorisation page, without "state"

  bool operator==(const OAuthStart&) const = default;
};

class OAuthProvider {
 public:
  virtual ~OAuthProvider() = default;

  // The provider's name for diagnostics.
  virtual std::string describe() const = 0;

  // Registers an OAuth application on the instance for the given callback URL and builds
  // the authorisation URL. Blocks while it talks to the instance.
  virtual Result<OAuthStart, OAuthError> start(std::string_view instance_url,
                                               std::string_view redirect_uri) const = 0;

  // Exchanges the authorisation code of a pending login for an instance token, verifies
  // which account it belongs to, revokes it, and returns that account's owner identity.
  // Blocks while it talks to the instance.
  virtual Result<std::string, OAuthError> finish(const PendingLogin& login,
                                                 std::string_view code) const = 0;
};

}  // namespace feruna
