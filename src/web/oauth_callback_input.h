#pragma once
// The first steps of every OAuth callback: read "state" and "code" and consume the pending
// login the state names.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/router.h"
#include "sync/model/pending_login.h"
#include "sync/sync_state.h"
#include "web/instance_authorization.h"

namespace feruna {

struct CallbackLogin {
  PendingLogin login;  // already removed from the store
  std::string code;
};

struct CallbackTexts {
  std::string_view missing_state;  // when "state" is absent
  std::string_view unknown_state;  // when no pending login has it
};

// 400 error pages for an undecodable query, a missing state (texts.missing_state), a missing
// code ("Fediverse authorisation code is missing") and an unknown or used state
// (texts.unknown_state); store failures as auth_error_response. A found login is consumed
// whatever the caller does next, so each state reaches a callback once. A request without
// the nonce cookie of the browser that bound the login is answered like an unknown state
// and leaves the login in place. A login that was never bound to an instance, or was
// started for another flow (its redirect URI ends in none of `callback_paths`), is answered
// like an unknown state, before any instance is contacted.
Result<CallbackLogin, HttpResponse> take_callback_login(
    SyncState& state, const HttpRequest& request, const RouteParams& params,
    const CallbackTexts& texts, std::span<const std::string_view> callback_paths,
    ErrorPage error_page);

}  // namespace feruna
