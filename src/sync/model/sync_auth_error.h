#pragma once
// SyncAuthError: why a login, session or account operation failed.

#include <optional>
#include <string>

#include "sync/model/sync_input_error.h"

namespace feruna {

class SyncAuthError {
 public:
  enum class Kind {
    Input,                     // the wrapped SyncInputError's own text
    TokenGeneration,           // "could not create sync auth token: {error}"
    BearerTokenWhitespace,     // "sync auth bearer token must not contain whitespace"
    RateLimited,               // "sync OAuth login is temporarily limited: {message}"
    PrivacyAcceptanceMissing,  // "sync privacy notice must be accepted before login can complete"
  };

  static SyncAuthError input(SyncInputError error);
  static SyncAuthError token_generation(std::string error);
  static SyncAuthError bearer_token_whitespace();
  static SyncAuthError rate_limited(std::string message);
  static SyncAuthError privacy_acceptance_missing();

  Kind kind() const { return kind_; }
  // The wrapped error of an Input failure; absent for every other kind.
  const std::optional<SyncInputError>& input_error() const { return input_; }
  // The bare {message} of RateLimited (answered alone as the 429 body) or the {error} of
  // TokenGeneration; empty otherwise.
  const std::string& detail() const { return detail_; }
  // The fixed display text with its placeholders filled in.
  std::string message() const;

  bool operator==(const SyncAuthError&) const = default;

 private:
  SyncAuthError(Kind kind, std::optional<SyncInputError> input, std::string detail)
      : kind_(kind), input_(std::move(input)), detail_(std::move(detail)) {}

  Kind kind_;
  std::optional<SyncInputError> input_;
  std::string detail_;
};

// require_line with its failure wrapped as an Input SyncAuthError.
Result<std::string, SyncAuthError> require_auth_line(std::string_view field,
                                                     std::string_view value);

}  // namespace feruna
