#include "net/url_host.h"

#include <unicode/uidna.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unicode_text.h"
#include "net/ip_address.h"
#include "net/url_percent_encode.h"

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
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

struct IdnaAnswer {
  std::string ascii;
  uint32_t errors = 0;  // UIDNA_ERROR_* bits
};

// ICU's ToASCII of the whole name, or none when ICU fails outright.
std::optional<IdnaAnswer> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = url_idna();
  if (idna == nullptr || domain.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  const auto length = static_cast<int32_t>(domain.size());
  // Mapping can grow a name (one code point to several, punycode prefixes); retry once with
  // the size ICU asks for.
  std::string out(static_cast<size_t>(length) * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || written <= 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return IdnaAnswer{std::move(out), info.errors};
  }
  return std::nullopt;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels;
  size_t start = 0;
  for (size_t dot = domain.find('.'); dot != std::string_view::npos;
       dot = domain.find('.', start)) {
    labels.emplace_back(domain.substr(start, dot - start));
    start = dot + 1;
  }
  labels.emplace_back(domain.substr(start));
  return labels;
}

std::string join_labels(const std::vector<std::string>& labels) {
  std::string joined;
  for (size_t i = 0; i < labels.size(); ++i) joined += (i == 0 ? "" : ".") + labels[i];
  return joined;
}

// The label without ICU's U+FFFD mark when ICU marked it only for being "xn--" + X + "-"
// with X not empty: ICU refuses every such label, browsers decode it to X like any other.
std::optional<std::string> hyphen_ended_ace_label(std::string_view marked) {
  if (!marked.ends_with(kReplacementCharacter)) return std::nullopt;
  const std::string_view label = marked.substr(0, marked.size() - kReplacementCharacter.size());
  if (label.size() <= 5 || !label.starts_with("xn--") || !label.ends_with('-')) return std::nullopt;
  return std::string(label);
}

// ICU's first answer checked again with each such label in its decoded form X, so that X
// meets the same rules as any label (the joiner and bidirectional rules in particular); an
// X that itself starts with "xn--" is written "xm--" (the same character classes) so that
// it is not decoded a second time. The labels go back in as they were.
Result<std::string, UrlError> recheck_hyphen_ended_ace_labels(std::string_view first) {
  std::vector<std::string> labels = split_labels(first);
  std::vector<std::pair<size_t, std::string>> kept;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::string> label = hyphen_ended_ace_label(labels[i]);
    if (!label) continue;
    labels[i] = label->substr(4, label->size() - 5);
    if (labels[i].starts_with("xn--")) labels[i][1] = 'm';
    kept.emplace_back(i, std::move(*label));
  }
  const std::optional<IdnaAnswer> second = icu_to_ascii(join_labels(labels));
  if (!second || (second->errors & ~kIgnoredIdnaErrors) != 0) {
    return make_err(UrlError::InvalidDomainName);
  }
  std::vector<std::string> out = split_labels(second->ascii);
  if (out.size() != labels.size()) return make_err(UrlError::InvalidDomainName);
  for (auto& [index, label] : kept) out[index] = std::move(label);
  return join_labels(out);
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
  const std::optional<IdnaAnswer> first = icu_to_ascii(domain);
  if (!first) return make_err(UrlError::InvalidDomainName);
  const uint32_t errors = first->errors & ~kIgnoredIdnaErrors;
  if (errors == 0) return first->ascii;
  // A U+FFFD of the input would read as ICU's mark on the second pass.
  if ((errors & ~UIDNA_ERROR_BIDI) != UIDNA_ERROR_INVALID_ACE_LABEL ||
      domain.find(kReplacementCharacter) != std::string_view::npos) {
    return make_err(UrlError::InvalidDomainName);
  }
  return recheck_hyphen_ended_ace_labels(first->ascii);
}

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_err(UrlError::InvalidIpv6Address);
    FERUNA_TRY(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
    return "[" + serialize_ipv6(address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  // A refused name with a forbidden byte is reported for the byte. Only the converted name
  // decides, though: "<" and ">" followed by U+0338 become U+226E and U+226F.
  if (!ascii && has_forbidden_domain_byte(domain)) {
    return make_err(UrlError::InvalidDomainCharacter);
  }
  if (!ascii) return ascii;
  if (has_forbidden_domain_byte(ascii.value())) return make_err(UrlError::InvalidDomainCharacter);
  if (!ends_in_a_number(ascii.value())) return ascii;
  FERUNA_TRY(auto address, parse_ipv4(ascii.value()));
  return serialize_ipv4(address);
}

}  // namespace feruna
