#include "web/browser_nonce.h"

#include "base/result.h"
#include "http/request_urls.h"
#include "sync/login_rate_limits.h"
#include "sync/model/auth_token.h"

namespace feruna {
namespace {

bool is_https(const HttpRequest& request) { return public_scheme(request) == "https"; }

std::string_view cookie_name(const HttpRequest& request) {
  return is_https(request) ? "__Host-feruna-sync-login" : "feruna-sync-login";
}

std::string cookie_path(const HttpRequest& request) {
  if (is_https(request)) return "/";
  std::string path = script_path(request, "/auth/fedi");
  return path.find(';') == std::string::npos ? path : "/";
}

std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of the first "name=value" pair of a cookie header with this name.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    const std::string_view pair = trim_spaces(header.substr(0, end));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trim_spaces(pair.substr(0, equals)) == name) {
      return trim_spaces(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<BrowserNonce, SyncAuthError> new_browser_nonce() {
  FERUNA_TRY(auto first, new_login_token());
  FERUNA_TRY(auto second, new_login_token());
  std::string value = first + second;
  std::string digest = token_digest(value);
  return BrowserNonce{std::move(value), std::move(digest)};
}

std::string browser_nonce_cookie(const HttpRequest& request, std::string_view nonce) {
  std::string cookie = std::string(cookie_name(request)) + "=" + std::string(nonce) +
                       "; Path=" + cookie_path(request) +
                       "; Max-Age=" + std::to_string(kPendingLoginLifetimeSeconds);
  if (is_https(request)) cookie += "; Secure";
  return cookie + "; HttpOnly; SameSite=Lax";
}

HttpResponse redirect_setting_nonce(const HttpRequest& request, std::string_view location,
                                    const BrowserNonce& nonce) {
  HttpResponse response = redirect_response(location);
  response.set_header("set-cookie", browser_nonce_cookie(request, nonce.value));
  return response;
}

std::optional<std::string> presented_nonce_digest(const HttpRequest& request) {
  const std::optional<std::string> header = request.header("cookie");
  if (!header) return std::nullopt;
  const std::optional<std::string_view> value = cookie_value(*header, cookie_name(request));
  if (!value || value->empty()) return std::nullopt;
  return token_digest(*value);
}

}  // namespace feruna
