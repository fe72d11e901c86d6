#include "sync_oauth/instance_url.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "net/ip_address.h"
#include "net/public_address.h"
#include "net/url.h"

namespace feruna {
namespace {

OAuthError invalid(std::string message) {
  return OAuthError::invalid_instance_url(std::move(message));
}

// An IP address when the host reads as one.
std::optional<IpAddress> host_address(std::string_view host) {
  // A host that ends in a number is read only as IPv4; anything else is tried as IPv6, and
  // check_instance_host has already removed its brackets.
  if (ends_in_a_number(host)) {
    auto ipv4 = parse_ipv4(host);
    if (ipv4) return IpAddress(ipv4.value());
    return std::nullopt;
  }
  auto ipv6 = parse_ipv6(host);
  if (ipv6) return IpAddress(ipv6.value());
  return std::nullopt;
}

// The URL checks after parsing, in their fixed order.
Result<Unit, OAuthError> check_instance_parts(const Url& url) {
  if (url.scheme != "https") return make_err(invalid("sync OAuth instances must use https"));
  if (!url.username.empty() || !url.password.empty()) {
    return make_err(invalid("instance URL must not contain user information"));
  }
  if (!url.host) return make_err(invalid("instance URL is missing a host"));
  if (url.host->empty()) return make_err(invalid("instance URL is missing a host"));
  auto host_check = check_instance_host(*url.host);
  if (!host_check) return host_check;
  if (url.query || url.fragment) {
    return make_err(invalid("instance URL must not contain a query string or fragment"));
  }
  const std::string path = url.serialized_path();
  if (!path.empty() && path != "/") {
    return make_err(invalid("instance URL must point at the instance root"));
  }
  return Unit{};
}

}  // namespace

Result<std::string, OAuthError> normalize_instance_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return make_err(invalid("instance URL must be a single non-empty line"));
  }
  std::string candidate(trimmed);
  if (candidate.find("://") == std::string::npos) candidate.insert(0, "https://");
  auto parsed = parse_url(candidate);
  if (!parsed) return make_err(invalid(url_error_text(parsed.error())));
  Url& url = parsed.value();
  // "example.social." names the same instance as "example.social": one identity, one key.
  if (url.host) {
    while (url.host->ends_with('.')) url.host->pop_back();
  }
  FERUNA_RETURN_IF_ERROR(check_instance_parts(url));
  url.path.clear();
  std::string href = url.href();
  while (!href.empty() && href.back() == '/') href.pop_back();
  return href;
}

Result<Unit, OAuthError> check_instance_host(std::string_view host) {
  std::string name(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) {
    // Only ASCII letters are folded, which is enough for "LOCALHOST." and "api.localhost" both to
    // be refused.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "localhost" || name.ends_with(".localhost")) {
    return make_err(invalid("instance host must not be localhost"));
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  const std::optional<IpAddress> address = host_address(name);
  if (address && !is_public_address(*address)) {
    return make_err(invalid(
        "instance host must not be a private, loopback, link-local, or reserved IP address"));
  }
  return Unit{};
}

Result<std::string, OAuthError> instance_url_host(std::string_view instance_url) {
  auto parsed = parse_url(instance_url);
  if (!parsed) return make_err(invalid(url_error_text(parsed.error())));
  if (!parsed.value().host) return make_err(invalid("instance URL is missing a host"));
  return std::move(*parsed.value().host);
}

}  // namespace feruna
