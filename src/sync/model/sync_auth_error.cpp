/*
 * Builds SyncAuthError values and their display texts. The constructor is private, so these
 * factories are the only way to make one, and each fills exactly the payload its kind's message
 * needs. require_auth_line adapts input validation to this error type.
 */
#include "sync/model/sync_auth_error.h"

#include "base/result.h"

namespace feruna {

SyncAuthError SyncAuthError::input(SyncInputError error) {
  // Input carries the wrapped error and an empty detail.
  return SyncAuthError(Kind::Input, std::move(error), {});
}

SyncAuthError SyncAuthError::token_generation(std::string error) {
  // For TokenGeneration and RateLimited, detail holds the text that message() appends after the
  // fixed prefix.
  return SyncAuthError(Kind::TokenGeneration, std::nullopt, std::move(error));
}

SyncAuthError SyncAuthError::bearer_token_whitespace() {
  return SyncAuthError(Kind::BearerTokenWhitespace, std::nullopt, {});
}

SyncAuthError SyncAuthError::rate_limited(std::string message) {
  return SyncAuthError(Kind::RateLimited, std::nullopt, std::move(message));
}

SyncAuthError SyncAuthError::privacy_acceptance_missing() {
  return SyncAuthError(Kind::PrivacyAcceptanceMissing, std::nullopt, {});
}

std::string SyncAuthError::message() const {
  switch (kind_) {
    case Kind::Input:
      // input() is the only factory for Input and always sets input_, so the empty fallback is
      // defensive.
      return input_ ? input_->message() : std::string();
    case Kind::TokenGeneration:
      return "could not create sync auth token: " + detail_;
    case Kind::BearerTokenWhitespace:
      return "sync auth bearer token must not contain whitespace";
    case Kind::RateLimited:
      return "sync OAuth login is temporarily limited: " + detail_;
    case Kind::PrivacyAcceptanceMissing:
      return "sync privacy notice must be accepted before login can complete";
  }
  // Reached only for a kind outside the enumeration.
  return {};
}

Result<std::string, SyncAuthError> require_auth_line(std::string_view field,
                                                     std::string_view value) {
  // On failure the SyncInputError is passed through SyncAuthError::input; on success the trimmed
  // line is returned.
  FERUNA_TRY_MAP(auto line, require_line(field, value), SyncAuthError::input);
  return line;
}

}  // namespace feruna
