#pragma once
// The name of the trusted client IP header, as --trusted-client-ip-header and
// FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER give it.

#include <string>

#include "base/result.h"

namespace feruna {

// The name trimmed and in lower case; it must consist of letters, digits and "-".
// Errors: "trusted client IP header name must not be empty",
// "invalid trusted client IP header name `{value}`".
Result<std::string, std::string> trusted_header_name(const std::string& value);

}  // namespace feruna
