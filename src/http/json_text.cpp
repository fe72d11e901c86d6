/*
 * Escapes text for JSON string literals and quotes an optional string or writes null. It walks the
 * text as UTF-8 pieces, so multi-byte characters are copied whole.
 */
#include "http/json_text.h"

#include "base/utf8_pieces.h"

namespace feruna {

namespace {

void append_unicode_escape(std::string& out, char32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[(code_point >> 4) & 0xF]);
  out.push_back(kHex[code_point & 0xF]);
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  // The output is at least as long as the input, since every piece is copied or lengthened.
  out.reserve(text.size());
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    // Not UTF-8: the byte is copied as it is; callers hand in checked text.
    if (!piece.valid) {
      out += piece.bytes;
      continue;
    }
    const char32_t code_point = piece.code_point;
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
          append_unicode_escape(out, code_point);
        } else {
          out += piece.bytes;
        }
    }
  }
  return out;
}

std::string json_optional_string(const std::optional<std::string>& text) {
  if (!text) return "null";
  return "\"" + json_escape(*text) + "\"";
}

}  // namespace feruna
