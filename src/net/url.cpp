/*
 * Serialises a parsed Url back to text and answers the scheme questions the parser asks. href
 * writes the authority only when a host is present, then appends the path, query and fragment in
 * that order.
 */
#include "net/url.h"

namespace feruna {

bool is_special_scheme(std::string_view scheme) {
  // "file" is special but has no default port, so it is named separately.
  return scheme == "file" || default_port(scheme).has_value();
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::serialized_path() const {
  if (has_opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    // The parser drops a port equal to the scheme default, so only other ports are written.
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path.front().empty()) {
    // Keeps "web+demo:/.//x" from reading back as a URL with a host.
    out += "/.";
  }
  out += serialized_path();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace feruna
