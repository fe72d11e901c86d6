#pragma once
// The error pages of the browser flows: a title and one escaped message.

#include <string_view>

#include "http/http_response.h"

namespace feruna {

// "Feruna Sync Registration Error" page, used by registration, device authorisation and
// their callbacks.
HttpResponse registration_error_page(ResponseStatus status, std::string_view message);

// "Feruna Sync Account Deletion Error" page, used by the account deletion flow.
HttpResponse deletion_error_page(ResponseStatus status, std::string_view message);

// "Feruna Sync Account Error" page, used by the account page.
HttpResponse account_error_page(ResponseStatus status, std::string_view message);

}  // namespace feruna
