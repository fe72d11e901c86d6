#pragma once
// InstanceClient: the HTTPS client of one provider call, bound to one instance and to the
// addresses that were resolved and approved for it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/form_urlencoded.h"
#include "sync_oauth/instance_addresses.h"
#include "sync_oauth/oauth_error.h"
#include "sync_oauth/oauth_response.h"

namespace feruna {

// Resolves an instance URL to its approved addresses; production uses
// resolve_instance_addresses.
using InstanceResolver =
    std::function<Result<ResolvedInstance, OAuthError>(std::string_view instance_url)>;

struct InstanceClientSettings {
  InstanceResolver resolver;
  std::string ca_file;  // PEM roots to trust instead of the system store; empty: system store
  std::chrono::milliseconds timeout{30000};  // per request, connection and body included
};

// Responses larger than this are refused; instance answers are small JSON documents.
inline constexpr size_t kMaxResponseBytes = 1024 * 1024;

class InstanceClient {
 public:
  // Resolves the instance (its errors are returned as they are) and prepares a client that
  // connects only to the approved addresses, over https with certificate and host-name
  // verification, without proxy, redirects or cookies. Fails with RequestFailed when the
  // client cannot be created.
  static Result<InstanceClient, OAuthError> open(std::string_view instance_url,
                                                 const InstanceClientSettings& settings);

  InstanceClient(InstanceClient&&) noexcept;
  InstanceClient& operator=(InstanceClient&&) noexcept;
  InstanceClient(const InstanceClient&) = delete;
  InstanceClient& operator=(const InstanceClient&) = delete;
  ~InstanceClient();

  // POSTs the form to the endpoint path ("/oauth/token"). Any status is an answer; a
  // transport failure, a refused redirect target or an oversized body is RequestFailed.
  Result<HttpAnswer, OAuthError> post_form(std::string_view path, const FormPairs& form);

  // GETs the endpoint path with "Authorization: Bearer {token}". The token never appears in
  // an error text.
  Result<HttpAnswer, OAuthError> get_with_bearer(std::string_view path, std::string_view token);

 private:
  struct Connection;
  explicit InstanceClient(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace feruna
