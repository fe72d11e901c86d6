#pragma once
// Bearer authentication of sync requests: the token from the "authorization" header and
// the owner identity it names. A failed authentication changes nothing in the store, and
// no answer tells whether a token ever existed.

#include <optional>
#include <string>

#include "base/result.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "sync/sync_state.h"

namespace feruna {

// No "authorization" header gives no token. Otherwise the value must begin with exactly
// "Bearer " (401 "sync authorization must use a bearer token"); the rest, trimmed of
// Unicode white space, must be non-empty and hold no space, tab, line feed, form feed or
// carriage return (401 "sync bearer token is malformed").
Result<std::optional<std::string>, HttpResponse> bearer_token(const HttpRequest& request);

// The owner identity of the request's session. Answers: those of bearer_token; 401
// "sync authentication token is required" without a token; auth_error_response for a
// failed lookup; 401 "sync authentication token is not valid" when no session has it.
Result<std::string, HttpResponse> authenticate(SyncState& state, const HttpRequest& request);

// The owner identity of a session found for `token`: lookup failures answer by
// auth_error_response, an unknown token 401 "sync authentication token is not valid".
Result<std::string, HttpResponse> session_owner(SyncState& state, const std::string& token);

// 401 "sync authentication token is required".
HttpResponse missing_token_response();

// 401 "sync authentication token is not valid".
HttpResponse invalid_token_response();

}  // namespace feruna
