#pragma once
// An OAuthProvider that talks to no instance: start hands out a fixed application and
// authorisation URL, finish answers with the identity the test chose. Calls are counted so
// tests can tell whether an instance would have been contacted.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "sync_oauth/oauth_provider.h"
#include "web/browser_urls.h"

namespace feruna::testing_support {

class ScriptedOAuthProvider final : public OAuthProvider {
 public:
  std::string describe() const override { return "ScriptedOAuthProvider"; }

  Result<OAuthStart, OAuthError> start(std::string_view instance_url,
                                       std::string_view redirect_uri) const override {
    ++starts;
    std::lock_guard<std::mutex> guard(lock_);
    last_redirect_uri_ = std::string(redirect_uri);
    if (start_error) return make_err(*start_error);
    const std::string url(instance_url);
    if (!authorize_endpoint.empty()) {
      return OAuthStart{url, "client-1", "secret-1",
                        authorize_endpoint + "?client_id=client-1&redirect_uri=" +
                            percent_encode_unreserved(redirect_uri)};
    }
    return OAuthStart{url, "client-1", "secret-1", url + "/oauth/authorize?client_id=client-1"};
  }

  Result<std::string, OAuthError> finish(const PendingLogin& login,
                                         std::string_view code) const override {
    ++finishes;
    if (code != "good-code") {
      return make_err(OAuthError::http_status("token exchange", 400, "invalid_grant"));
    }
    std::lock_guard<std::mutex> guard(lock_);
    last_finished_ = login;
    return identity;
  }

  std::string last_redirect_uri() const {
    std::lock_guard<std::mutex> guard(lock_);
    return last_redirect_uri_;
  }
  PendingLogin last_finished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return last_finished_;
  }

  std::string identity = "acct:ada@social.example";
  // When set, the authorisation page a browser is sent to, with the callback URL as its
  // redirect_uri; otherwise a page at the instance that nothing serves.
  std::string authorize_endpoint;
  std::optional<OAuthError> start_error;
  mutable std::atomic<int> starts{0};
  mutable std::atomic<int> finishes{0};

 private:
  mutable std::mutex lock_;
  mutable std::string last_redirect_uri_;
  mutable PendingLogin last_finished_;
};

}  // namespace feruna::testing_support
