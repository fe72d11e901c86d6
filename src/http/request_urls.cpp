/*
 * Builds the scheme, origin and callback URLs that a browser sees behind a reverse proxy, using
 * the forwarded request headers, and derives a key for each client. Header text must pass
 * usable_header_text before it goes into a URL. A rejected script prefix is dropped and the bare
 * path is used, but a rejected host makes public_origin fail. public_callback_url joins
 * public_origin and script_path.
 */
#include "http/request_urls.h"

#include <optional>

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/utf8_pieces.h"
#include "net/ip_address.h"

namespace feruna {

namespace {

bool is_unsafe(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c);
}

bool has_unsafe_character(std::string_view text) {
  // A stray byte is judged as the code point of its value, so C1 controls are caught.
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    if (is_unsafe(piece.code_point)) return true;
  }
  return false;
}

bool usable_header_text(std::string_view text) {
  return text.find("://") == std::string_view::npos && !has_unsafe_character(text);
}

// One subscriber usually holds a whole /64, so its addresses count as one client:
// "2001:db8:1:2::/64". An IPv4-mapped address is an IPv4 client and has no key here.
std::optional<std::string> ipv6_network_key(std::string_view address) {
  // Only text with a colon can be IPv6, so an IPv4 address or a name gets none here and is keyed
  // by its own text. Text that fails to parse, such as a bracketed address or one with a zone,
  // also keeps its own text.
  if (address.find(':') == std::string_view::npos) return std::nullopt;
  auto parsed = parse_ipv6(address);
  if (!parsed) return std::nullopt;
  Ipv6Address network = parsed.value();
  const auto& p = network.pieces;
  // Pieces 0 to 5 reading 0:0:0:0:0:ffff mark an IPv4-mapped address.
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xFFFF) {
    return std::nullopt;
  }
  // Zeroing the last four 16-bit pieces keeps the first 64 bits: "2001:db8:1:2:a:b:c:d" becomes
  // "2001:db8:1:2::/64".
  for (size_t i = 4; i < 8; ++i) network.pieces[i] = 0;
  return rfc5952_text(network) + "/64";
}

}  // namespace

std::string_view public_scheme(const HttpRequest& request) {
  std::optional<std::string> forwarded = request.header("x-feruna-request-scheme");
  if (!forwarded) forwarded = request.header("x-forwarded-proto");
  if (!forwarded) return "https";
  // Only the first comma-separated value counts, so "http, https" gives "http". Without a comma,
  // find returns npos and substr keeps the whole value.
  const std::string_view first = std::string_view(*forwarded).substr(0, forwarded->find(','));
  // The comparison is exact after trimming, so "HTTP" or any unknown value gives "https".
  return trim_unicode(first) == "http" ? "http" : "https";
}

std::string script_path(const HttpRequest& request, std::string_view path) {
  const std::optional<std::string> prefix = request.header("x-feruna-script-name");
  // "//host" and "/\host" are scheme-relative links to another host in a browser.
  if (!prefix || prefix->empty() || !prefix->starts_with("/") || prefix->starts_with("//") ||
      prefix->starts_with("/\\") || !usable_header_text(*prefix)) {
    return std::string(path);
  }
  // Trailing slashes are stripped so the prefix and a path starting with "/" do not double it:
  // "/sync/" and "/cb" give "/sync/cb". A prefix of "/" alone becomes empty.
  std::string_view kept = *prefix;
  while (kept.ends_with("/")) kept.remove_suffix(1);
  return std::string(kept) + std::string(path);
}

Result<std::string, std::string> public_origin(const HttpRequest& request) {
  const std::string host_header = request.header("host").value_or("");
  const std::string_view host = trim_unicode(host_header);
  // Past this screening the host is used verbatim, port included.
  if (host.empty() || !usable_header_text(host)) {
    return make_err(std::string("sync server cannot determine its public host for OAuth callback"));
  }
  return std::string(public_scheme(request)) + "://" + std::string(host);
}

Result<std::string, std::string> public_callback_url(const HttpRequest& request,
                                                     std::string_view path) {
  FERUNA_TRY(auto origin, public_origin(request));
  return origin + script_path(request, path);
}

std::string client_key_of(const HttpRequest& request) {
  const std::string address = request.header("x-feruna-client-address").value_or("");
  const std::string_view key = trim_unicode(address);
  // Every request without a usable address shares the single key "unknown".
  if (key.empty()) return "unknown";
  if (std::optional<std::string> network = ipv6_network_key(key)) return *network;
  return std::string(key);
}

}  // namespace feruna
