/*
 * Escapes text for a JSON string literal by walking it one UTF-8 code point at a time, and writes
 * an optional string as a quoted literal or null.
 */
#include "sync_http/json_text.h"

#include "base/unicode_text.h"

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
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t code_point = 0;
    size_t length = 0;
    if (!decode_utf8(text, pos, code_point, length)) {
      // Not UTF-8: the byte is copied as it is; callers hand in checked text.
      out.push_back(text[pos++]);
      continue;
    }
    switch (code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
          append_unicode_escape(out, code_point);
        } else {
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
  return out;
}

std::string json_optional_string(const std::optional<std::string>& text) {
  if (!text) return "null";
  return "\"" + json_escape(*text) + "\"";
}

}  // namespace feruna
