#include "sync_oauth/url_host.h"

#include <idn2.h>

#include "base/unicode_text.h"
#include "sync_oauth/ip_address.h"
#include "sync_oauth/url_percent_encode.h"

namespace feruna {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_byte(std::string_view text) {
  for (const char c : text) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

bool has_punycode_label(std::string_view domain) {
  size_t start = 0;
  for (;;) {
    const std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

Result<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return make_err(UrlError::InvalidDomainCharacter);
    }
  }
  std::string out;
  append_percent_encoded(out, input, PercentEncodeSet::C0Control);
  return out;
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  if (domain.empty()) return make_err(UrlError::InvalidDomainName);
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // libidn2 reads a NUL-terminated string; a NUL inside would cut the name short.
  if (domain.find('\0') != std::string_view::npos) return make_err(UrlError::InvalidDomainName);
  char* converted = nullptr;
  const std::string input(domain);
  if (idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return make_err(UrlError::InvalidDomainName);
  }
  std::string out(converted);
  idn2_free(converted);
  if (out.empty()) return make_err(UrlError::InvalidDomainName);
  return out;
}

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_err(UrlError::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return make_err(address.error());
    return "[" + serialize_ipv6(address.value()) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string domain = utf8_lossy(percent_decode(input));
  // UTS #46 leaves ASCII other than letters unchanged, so a forbidden ASCII byte now is
  // still there after the conversion; refusing it first keeps it away from libidn2.
  if (has_forbidden_domain_byte(domain)) return make_err(UrlError::InvalidDomainCharacter);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (has_forbidden_domain_byte(ascii.value())) return make_err(UrlError::InvalidDomainCharacter);
  if (!ends_in_a_number(ascii.value())) return ascii;
  auto address = parse_ipv4(ascii.value());
  if (!address) return make_err(address.error());
  return serialize_ipv4(address.value());
}

}  // namespace feruna
