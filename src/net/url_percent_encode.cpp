/*
 * Tests bytes against the percent-encode sets, appends text with bytes from a chosen set written
 * as %XX, and decodes %XX sequences back into bytes. Both encoding and decoding work one byte at a
 * time, so multi-byte UTF-8 characters are handled as separate bytes.
 */
#include "net/url_percent_encode.h"

namespace feruna {
namespace {

bool in_any(std::string_view bytes, unsigned char byte) {
  return bytes.find(static_cast<char>(byte)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte) {
  // Control bytes, DEL and every byte above 0x7E belong to every set, Unreserved included, so each
  // case below only adds printable ASCII.
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return in_any(" \"<>`", byte);
    case PercentEncodeSet::Query:
      return in_any(" \"#<>", byte);
    case PercentEncodeSet::SpecialQuery:
      return in_any(" \"#<>'", byte);
    case PercentEncodeSet::Path:
      return in_any(" \"#<>?^`{}", byte);
    case PercentEncodeSet::Userinfo:
      return in_any(" \"#<>?^`{}/:;=@[\\]|", byte);
    case PercentEncodeSet::Component:
      return in_any(" \"#<>?^`{}/:;=@[\\]|$%&+,", byte);
    case PercentEncodeSet::FormUrlencoded:
      return in_any(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~", byte);
    case PercentEncodeSet::Unreserved:
      // Unreserved is the only complement: it lists the bytes kept as they are, not the bytes that
      // get encoded.
      return !((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= '0' && byte <= '9') || in_any("-._~", byte));
  }
  // Reached only for a value that matches no enumerator; such a value encodes every byte.
  return true;
}

void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!in_percent_encode_set(set, byte)) {
      out += c;
      continue;
    }
    out += '%';
    // The high nibble comes first: byte 0xC3 gives "%C3", and a space (0x20) gives "%20".
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when both following characters are hexadecimal digits; "%G1" is copied
    // as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // Either case of hexadecimal digit is accepted: "%2f" and "%2F" both give 0x2F, '/'.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace feruna
