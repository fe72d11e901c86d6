/*
 * Checks and normalizes the trusted client IP header name: it is trimmed, ASCII letters are
 * lowered in place, and any byte outside lower-case letters, digits and '-' is refused.
 */
#include "server/header_name.h"

#include <string_view>

#include "base/unicode_text.h"

namespace feruna {

namespace {

bool is_header_name_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

}  // namespace

Result<std::string, std::string> trusted_header_name(const std::string& value) {
  const std::string_view trimmed = trim_unicode(value);
  if (trimmed.empty())
    return make_err(std::string("trusted client IP header name must not be empty"));
  std::string name(trimmed);
  for (char& c : name) {
    // Lowering comes before the check, so "X-Real-IP" passes as "x-real-ip". The error quotes the
    // untrimmed input `value`, not the lowered copy.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_header_name_char(c)) {
      return make_err("invalid trusted client IP header name `" + value + "`");
    }
  }
  return name;
}

}  // namespace feruna
