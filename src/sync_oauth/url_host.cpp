/*
 * Parses URL hosts. Bracketed input goes to the IPv6 parser, and opaque hosts are only screened
 * and percent-encoded. Domains are percent-decoded, screened for forbidden bytes and converted by
 * domain_to_ascii. They are screened again, then reparsed as IPv4 when they end in a number.
 * domain_to_ascii lower-cases plain ASCII itself and sends anything else to a single process-wide
 * ICU UTS #46 converter, which url_idna opens on first use.
 */
#include "sync_oauth/url_host.h"

#include <unicode/uidna.h>

#include <memory>

#include "base/result.h"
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
  // On top of the host set, domains also forbid every C0 control, "%" and DEL.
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
    // The first four characters of each label are compared without regard to case, so "a.XN--b"
    // matches at its second label; a label shorter than four characters never matches.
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

// Browsers run UTS #46 with CheckHyphens and VerifyDnsLength off; ICU still reports those
// checks, so their errors are ignored.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One UTS #46 converter for the process (non-transitional, CheckBidi, CheckJoiners, no STD3
// rules); ICU's converter is immutable and may be shared by threads. Null when ICU fails.
const UIDNA* url_idna() {
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  // A function-local static is initialised once even with concurrent callers, and the deleter
  // closes the converter at exit; a failed open is stored as null, so later calls fail the same
  // way without retrying.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

Result<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return make_err(UrlError::InvalidDomainCharacter);
    }
  }
  std::string out;
  // Opaque hosts keep their bytes, except those in the C0-control percent-encode set.
  append_percent_encoded(out, input, PercentEncodeSet::C0Control);
  return out;
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  if (domain.empty()) return make_err(UrlError::InvalidDomainName);
  // ASCII with no "xn--" label needs nothing beyond lower-casing, so "Example.COM" becomes
  // "example.com" without ICU.
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // The length must fit ICU's int32_t length parameter, with room left for the four-fold buffer
  // below.
  if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) {
    return make_err(UrlError::InvalidDomainName);
  }
  const UIDNA* idna = url_idna();
  if (idna == nullptr) return make_err(UrlError::InvalidDomainName);
  const auto length = static_cast<int32_t>(domain.size());
  // Mapping can grow a name (one code point to several, punycode prefixes); retry once with
  // the size ICU asks for.
  std::string out(static_cast<size_t>(length) * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow, ICU reports in written the length it needs. The buffer is resized to that
    // length and the second pass converts again. An overflow on that second pass falls to the
    // failure below.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    // Any error outside the ignored set, such as a bidi or joiner violation, refuses the name, as
    // does an empty result.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || written <= 0) {
      return make_err(UrlError::InvalidDomainName);
    }
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return make_err(UrlError::InvalidDomainName);
}

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_err(UrlError::InvalidIpv6Address);
    FERUNA_TRY(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
    return "[" + serialize_ipv6(address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding comes before any check, so "%2F" arrives as "/" and is refused by the byte
  // check below.
  const std::string domain = utf8_lossy(percent_decode(input));
  // UTS #46 leaves ASCII other than letters unchanged, so a forbidden ASCII byte now is
  // still there after the conversion; refusing it first keeps it away from ICU.
  if (has_forbidden_domain_byte(domain)) return make_err(UrlError::InvalidDomainCharacter);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked again because UTS #46 mapping can turn non-ASCII code points into ASCII ones, which
  // the first check could not see.
  if (has_forbidden_domain_byte(ascii.value())) return make_err(UrlError::InvalidDomainCharacter);
  // A domain that ends in a number must parse as IPv4 or the whole host fails; other domains are
  // returned as converted.
  if (!ends_in_a_number(ascii.value())) return ascii;
  FERUNA_TRY(auto address, parse_ipv4(ascii.value()));
  return serialize_ipv4(address);
}

}  // namespace feruna
