/*
 * Parses the comma-separated trusted-proxy list into pairs of base address and prefix length, then
 * answers membership by trying each range in list order. A bare address becomes a range of its
 * full bit length, so it matches only itself.
 */
#include "server/trusted_proxies.h"

#include <optional>

#include "base/unicode_text.h"
#include "base/unsigned_decimal.h"

namespace feruna {

namespace {

// "ADDRESS" or "ADDRESS/BITS" with BITS at most the address's length.
std::optional<ClientIp> parse_range(std::string_view entry, unsigned& prefix_bits) {
  const size_t slash = entry.find('/');
  const std::optional<ClientIp> base = ClientIp::parse(entry.substr(0, slash));
  if (!base) return std::nullopt;
  prefix_bits = base->bit_length();
  if (slash == std::string_view::npos) return base;
  const std::string_view digits = entry.substr(slash + 1);
  // Only one to three ASCII digits are taken, so signs, spaces or long zero-padded text are
  // refused before the decimal parser's answer is used.
  const bool plain = !digits.empty() && digits.size() <= 3 &&
                     digits.find_first_not_of("0123456789") == std::string_view::npos;
  const std::optional<uint64_t> bits = parse_unsigned_decimal(digits);
  // A prefix longer than the base address's bit length is refused; a prefix of zero is accepted.
  if (!plain || !bits || *bits > base->bit_length()) return std::nullopt;
  prefix_bits = static_cast<unsigned>(*bits);
  return base;
}

}  // namespace

TrustedProxies TrustedProxies::loopback() {
  // Both dereferences rely on these two literals parsing.
  return TrustedProxies({{*ClientIp::parse("127.0.0.0"), 8}, {*ClientIp::parse("::1"), 128}});
}

Result<TrustedProxies, std::string> TrustedProxies::parse(std::string_view text) {
  std::vector<Range> ranges;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    // Blank entries, as in "a,,b" or after a trailing comma, are skipped rather than refused.
    const std::string_view entry = trim_unicode(rest.substr(0, comma));
    if (!entry.empty()) {
      unsigned bits = 0;
      const std::optional<ClientIp> base = parse_range(entry, bits);
      if (!base) return make_err("`" + std::string(entry) + "` is not an IP address or CIDR range");
      ranges.push_back({*base, bits});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A blank value, or one made only of commas, reaches this point with no ranges.
  if (ranges.empty()) return make_err(std::string("names no address"));
  return TrustedProxies(std::move(ranges));
}

bool TrustedProxies::contains(const ClientIp& peer) const {
  // Returns at the first matching range, so the order of the list never changes the answer.
  for (const Range& range : ranges_) {
    if (peer.within(range.base, range.prefix_bits)) return true;
  }
  return false;
}

}  // namespace feruna
