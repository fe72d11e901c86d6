#pragma once
// The OAuth confirmation of a named account, shared by the browser flows that act on an
// account as a whole (its deletion, the account page): the form names the full account, the
// instance confirms it in the browser that posted the form, and the callback hands back the
// identity only when it is the one named.

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/form_body.h"
#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"
#include "web/instance_authorization.h"
#include "web/oauth_callback_input.h"

namespace feruna {

// The flow's texts; the rest are the same for every flow.
struct ConfirmationTexts {
  std::string_view partial_account;  // the form named an instance only
  CallbackTexts callback;
  std::string_view target_missing;  // the login names no account
  std::string_view mismatch;        // the instance confirmed another account
};

// The trimmed "fedi_account" field as an address with its expected owner. 400 error pages
// "Fediverse account is required" and texts.partial_account; parse failures as
// oauth_error_response.
Result<InstanceAddress, HttpResponse> read_entered_account(FormFields& form,
                                                           const ConfirmationTexts& texts,
                                                           ErrorPage error_page);

// start_oauth_login for the address and `callback_path`, a new pending login expecting the
// account and bound to a new browser nonce, and 303 to the instance with its token as state,
// setting the nonce's cookie for `cookie_prefix`. Rate limits and store failures as
// auth_error_response.
HandlerAnswer start_account_confirmation(SyncState& state, const HttpRequest& request,
                                         const InstanceAddress& address,
                                         std::string_view callback_path,
                                         std::string_view cookie_prefix, ErrorPage error_page);

// take_callback_login for `callback_path`, the provider's finish (which also revokes the
// instance's token; failures as oauth_error_response), then the identity: 400
// texts.target_missing for a login without expected owner, 403 texts.mismatch when the
// instance confirmed another account.
Result<std::string, HttpResponse> finish_account_confirmation(
    SyncState& state, const HttpRequest& request, const RouteParams& params,
    const ConfirmationTexts& texts, std::string_view callback_path, ErrorPage error_page);

}  // namespace feruna
