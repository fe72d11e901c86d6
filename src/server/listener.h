#pragma once
// The TCP listener the accept loop serves.

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// Resolves "HOST:PORT" (an IPv6 literal may be bracketed) and listens on the first
// address that binds. Error: "could not bind {bind}: {error}", {error} being the
// resolver's or system's text, "invalid socket address" or "invalid port value".
Result<UniqueFd, std::string> bind_listener(const std::string& bind);

}  // namespace feruna
