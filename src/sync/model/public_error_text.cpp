/*
 * Strips directory parts from error text, so clients see only the last component of each absolute
 * path.
 */
#include "sync/model/public_error_text.h"

namespace feruna {

namespace {

bool ends_word(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`';
}

bool starts_after(char c) { return ends_word(c) || c == '(' || c == '='; }

}  // namespace

std::string_view last_path_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string without_directories(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // A slash inside a word, as in "a/b", is copied unchanged. Only a slash at the start of the
    // text, or after a space, quote, "(" or "=", begins a path.
    if (text[i] != '/' || (i > 0 && !starts_after(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !ends_word(text[end])) ++end;
    // end > i + 1 keeps at least the slash. For "open /srv/root/bundles: denied", the ":" is
    // stripped and the result is "open bundles: denied".
    while (end > i + 1 && std::string_view(":,;.)").find(text[end - 1]) != std::string_view::npos)
      --end;
    out += last_path_component(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace feruna
