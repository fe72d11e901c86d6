/*
 * Parses and writes IPv4 and IPv6 addresses following the URL Standard's host algorithms.
 * parse_ipv4 splits the text at dots and reads each part with parse_ipv4_number, which saturates
 * instead of overflowing so that oversized parts fail the later range checks. parse_ipv6 reads
 * hexadecimal pieces in one pass, hands a dotted tail to parse_embedded_ipv4, and then moves the
 * pieces after "::" to the end with expand_compression. serialize_ipv6 writes the compressed form,
 * and rfc5952_text gives IPv4-mapped addresses a dotted tail.
 */
#include "net/ip_address.h"

#include <optional>
#include <vector>

namespace feruna {
namespace {

// Large enough to exceed every valid part, small enough that radix * value cannot overflow.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

// Hexadecimal letters are accepted in either case, then any digit not below the radix is rejected,
// so '8' in radix 8 or 'a' in radix 10 gives -1.
int digit_value(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < radix ? value : -1;
}

std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  // An empty part, from "1..2" or a leading dot, is not a number.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x" means hexadecimal and a leading "0" with more digits after it means octal: "0x7f" is 127
  // and "010" is 8, while "0" alone stays decimal. "0x" with no digits left parses as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    // Clamping at kSaturated keeps later steps from overflowing. Any clamped value is above 2^32,
    // so it fails parse_ipv4's range check.
    value =
        std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit), kSaturated);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // Always yields at least one part. Consecutive dots give an empty part, and a trailing dot
    // gives an empty last part.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // One trailing empty label, from a host ending in ".", is ignored, but an empty host is not a
  // number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All decimal digits count however large the number is, as in "1.2.3.99999".
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<Ipv4Address, UrlError> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_err(UrlError::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return make_err(UrlError::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part except the last must fit in one byte.
    if (numbers[i] > 255) return make_err(UrlError::InvalidIpv4Address);
  }
  // The last part fills every byte the earlier parts leave: a lone part may reach 2^32 - 1, and
  // with four parts the last gets one byte.
  const size_t free_bytes = 5 - numbers.size();
  if (numbers.back() >= (uint64_t{1} << (8 * free_bytes))) {
    return make_err(UrlError::InvalidIpv4Address);
  }
  uint64_t value = numbers.back();
  // Earlier parts take the top bytes in order: "0x7f.1" gives 1 + (127 << 24) = 0x7F000001.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<uint32_t>(value)};
}

namespace {

// Reads the dotted IPv4 tail of an IPv6 address into pieces[index] and pieces[index + 1].
bool parse_embedded_ipv4(std::string_view text, size_t& pos, Ipv6Address& address, size_t& index) {
  // The four numbers need two pieces, so index may be at most 6.
  if (index > 6) return false;
  int numbers_seen = 0;
  while (pos < text.size()) {
    if (numbers_seen > 0) {
      if (text[pos] != '.' || numbers_seen >= 4) return false;
      ++pos;
    }
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    int piece = -1;
    while (pos < text.size() && is_digit(text[pos])) {
      // A leading zero followed by more digits, as in "01", is refused; a lone "0" is accepted.
      if (piece == 0) return false;
      piece = (piece < 0 ? 0 : piece * 10) + (text[pos] - '0');
      if (piece > 255) return false;
      ++pos;
    }
    address.pieces[index] = static_cast<uint16_t>(address.pieces[index] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++index;
  }
  // Exactly four numbers are needed, and the loop stops only at the end of the text, so the dotted
  // part must end the address.
  return numbers_seen == 4;
}

// Moves the pieces after "::" to the end; without "::" all eight pieces must be there.
bool expand_compression(Ipv6Address& address, size_t pieces_read, std::optional<size_t> compress) {
  if (!compress) return pieces_read == 8;
  // swaps is the count of pieces read after "::". They are swapped one by one from the back into
  // slots 7, 6 and so on, while zeros move to where they were: "1::2:3" reads 1, 0, 2, 3 and ends
  // as 1:0:0:0:0:0:2:3.
  size_t swaps = pieces_read - *compress;
  size_t index = 7;
  while (index != 0 && swaps > 0) {
    std::swap(address.pieces[index], address.pieces[*compress + swaps - 1]);
    --index;
    --swaps;
  }
  return true;
}

}  // namespace

Result<Ipv6Address, UrlError> parse_ipv6(std::string_view text) {
  const auto fail = make_err(UrlError::InvalidIpv6Address);
  Ipv6Address address;
  size_t index = 0;
  std::optional<size_t> compress;
  size_t pos = 0;
  if (pos < text.size() && text[pos] == ':') {
    if (text.substr(pos, 2) != "::") return fail;
    pos += 2;
    // A leading "::" reserves one zero slot, and compress records where the following pieces
    // start.
    compress = ++index;
  }
  while (pos < text.size()) {
    // A ninth piece fails.
    if (index == 8) return fail;
    if (text[pos] == ':') {
      // A second "::" fails.
      if (compress) return fail;
      ++pos;
      compress = ++index;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // A piece takes at most four hex digits; a fifth digit is left over and fails below as an
    // unexpected character.
    while (length < 4 && pos < text.size() && digit_value(text[pos], 16) >= 0) {
      value = value * 16 + static_cast<uint32_t>(digit_value(text[pos], 16));
      ++pos;
      ++length;
    }
    if (pos < text.size() && text[pos] == '.') {
      if (length == 0) return fail;
      // Digits before a "." are reread as the first decimal number of an embedded IPv4 tail, which
      // must end the text.
      pos -= length;
      if (!parse_embedded_ipv4(text, pos, address, index)) return fail;
      break;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      // A single trailing ":" fails.
      if (pos >= text.size()) return fail;
    } else if (pos < text.size()) {
      return fail;
    }
    address.pieces[index++] = static_cast<uint16_t>(value);
  }
  if (!expand_compression(address, index, compress)) return fail;
  return address;
}

std::string serialize_ipv4(Ipv4Address address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address.value >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is compressed.
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address.pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    // Jumps past a zero run, or one step past a non-zero piece.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its ":", so only a run at the start needs
      // "::". [1,0,0,0,0,0,0,2] gives "1::2", and a run ending at piece 7 leaves "1::".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const uint16_t piece = address.pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (piece >> shift) & 0xF;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero piece
      // prints "0".
      if (nibble == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[nibble];
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::string rfc5952_text(const Ipv6Address& address) {
  const auto& p = address.pieces;
  const bool mapped =
      p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xFFFF;
  if (!mapped) return serialize_ipv6(address);
  return "::ffff:" + serialize_ipv4(Ipv4Address{(uint32_t{p[6]} << 16) | p[7]});
}

}  // namespace feruna
