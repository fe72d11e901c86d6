/*
 * Builds the set-cookie text for the browser flows' cookies and reads a cookie back from a
 * request's "cookie" header, optionally hashing it with token_digest. Both directions derive the
 * cookie's name and path from the request's public scheme. A cookie set under https is therefore
 * looked up as "__Host-" plus its name, and one set under http by the bare name.
 */
#include "web/browser_cookie.h"

#include "http/request_urls.h"
#include "sync/model/auth_token.h"

namespace feruna {
namespace {

bool is_https(const HttpRequest& request) { return public_scheme(request) == "https"; }

std::string cookie_name(const HttpRequest& request, const BrowserCookie& cookie) {
  // Example: "feruna-sync-login" becomes "__Host-feruna-sync-login" over https and stays
  // "feruna-sync-login" over http. Browsers accept that prefix only with Secure and Path=/, which
  // set_browser_cookie and cookie_path add under the same test.
  return (is_https(request) ? "__Host-" : "") + std::string(cookie.name);
}

std::string cookie_path(const HttpRequest& request, const BrowserCookie& cookie) {
  if (is_https(request)) return "/";
  std::string path = script_path(request, cookie.http_path);
  // A ";" inside the path would end the Path attribute early and let the rest read as further
  // attributes, so such a path falls back to "/".
  return path.find(';') == std::string::npos ? path : "/";
}

std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Strips spaces and tabs at both ends; an all-blank text gives an empty view. Example: "  a=b\t"
  // gives "a=b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of the first "name=value" pair of a cookie header with this name.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    const std::string_view pair = trim_spaces(header.substr(0, end));
    const size_t equals = pair.find('=');
    // A pair without "=" is skipped. The first pair whose trimmed name matches wins, so a later
    // pair with the same name is ignored.
    if (equals != std::string_view::npos && trim_spaces(pair.substr(0, equals)) == name) {
      return trim_spaces(pair.substr(equals + 1));
    }
    // The last pair has no ";" after it, so the loop stops here rather than removing a prefix past
    // the end.
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string set_browser_cookie(const HttpRequest& request, const BrowserCookie& cookie,
                               std::string_view value) {
  std::string text = cookie_name(request, cookie) + "=" + std::string(value) +
                     "; Path=" + cookie_path(request, cookie) +
                     "; Max-Age=" + std::to_string(cookie.max_age_seconds);
  if (is_https(request)) text += "; Secure";
  return text + "; HttpOnly; SameSite=" + std::string(cookie.same_site);
}

std::optional<std::string> presented_cookie_value(const HttpRequest& request,
                                                  const BrowserCookie& cookie) {
  const std::optional<std::string> header = request.header("cookie");
  if (!header) return std::nullopt;
  const std::optional<std::string_view> value =
      feruna::cookie_value(*header, cookie_name(request, cookie));
  // An empty value such as "name=" counts as no cookie at all.
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> presented_cookie_digest(const HttpRequest& request,
                                                   const BrowserCookie& cookie) {
  const std::optional<std::string> value = presented_cookie_value(request, cookie);
  if (!value) return std::nullopt;
  // Callers compare this digest with the one the store kept, and the raw value is not returned
  // from here.
  return token_digest(*value);
}

}  // namespace feruna
