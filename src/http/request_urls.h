#pragma once
// Links and callback URLs as a browser behind a reverse proxy must see them, and the client
// key of a request.

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"

namespace feruna {

// The "x-feruna-script-name" prefix (trailing "/" removed) followed by `path`. The prefix is
// ignored unless it starts with "/" but not with "//" or "/\", and holds neither "://" nor
// an unsafe character (at or below U+0020, U+007F..U+009F, Unicode white space).
std::string script_path(const HttpRequest& request, std::string_view path);

// "http" only when "x-feruna-request-scheme" (or, without it, "x-forwarded-proto") says
// exactly "http" before its first ","; otherwise "https".
std::string_view public_scheme(const HttpRequest& request);

// "{public_scheme}://{host}" with the trimmed "host" header. Fails with "sync server cannot
// determine its public host for OAuth callback" when "host" is missing, blank, or holds
// "://" or an unsafe character.
Result<std::string, std::string> public_origin(const HttpRequest& request);

// public_origin followed by script_path(path).
Result<std::string, std::string> public_callback_url(const HttpRequest& request,
                                                     std::string_view path);

// The trimmed "x-feruna-client-address" header, or "unknown" when it is absent or blank.
std::string client_key_of(const HttpRequest& request);

}  // namespace feruna
