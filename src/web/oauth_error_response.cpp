/*
 * Maps an OAuth failure's kind to an HTTP status and answers with the error's own message as a
 * text response. Input the user entered and that was refused gets 400, and failures at the
 * instance get 502.
 */
#include "web/oauth_error_response.h"

namespace feruna {

namespace {

ResponseStatus oauth_error_status(OAuthError::Kind kind) {
  switch (kind) {
    case OAuthError::Kind::InvalidInstanceUrl:
    case OAuthError::Kind::InvalidField:
      return ResponseStatus::BadRequest;
    case OAuthError::Kind::RequestFailed:
    case OAuthError::Kind::HttpStatus:
    case OAuthError::Kind::InvalidJson:
    case OAuthError::Kind::MissingField:
    case OAuthError::Kind::ForeignAccount:
      return ResponseStatus::BadGateway;
  }
  // Reached only for a kind outside the listed ones, which is treated as an instance failure.
  return ResponseStatus::BadGateway;
}

}  // namespace

HttpResponse oauth_error_response(const OAuthError& error) {
  return text_response(oauth_error_status(error.kind()), error.message());
}

}  // namespace feruna
