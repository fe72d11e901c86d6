/*
 * Encodes name-value pairs as application/x-www-form-urlencoded and decodes such text back into
 * pairs or a map. Decoding first checks that the whole input is UTF-8, then splits it at "&" and
 * "=". Each name and value goes through decode_component, which checks its output again, because
 * percent escapes can produce bytes that are not UTF-8. last_values turns the pairs into a map in
 * which the last repeat wins, and parse_urlencoded and query_parameter build on it.
 */
#include "net/form_urlencoded.h"

#include <string_view>

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/utf8_pieces.h"
#include "net/url_percent_encode.h"

namespace feruna {
namespace {

// Works byte by byte: each byte of a multi-byte character such as "é" is judged alone against the
// FormUrlencoded set and written as its own %XX.
void append_form_encoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      append_percent_encoded(out, std::string_view(&c, 1), PercentEncodeSet::FormUrlencoded);
    }
  }
}

constexpr std::string_view kNotUtf8 = "registration form is not valid UTF-8";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counted in characters, so "%é" at the end is truncated rather than invalid; the text is
// already known to be UTF-8.
bool has_fewer_than_two_characters(std::string_view text) {
  const Utf8Pieces pieces(text);
  auto piece = pieces.begin();
  // True for zero or one code point after the "%".
  return piece == pieces.end() || ++piece == pieces.end();
}

Result<std::string, std::string> decode_component(std::string_view text) {
  std::string out;
  // Decoding never lengthens the text, so this reserve is always enough.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A raw "+" always decodes to a space, so a literal plus must arrive as "%2B".
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (has_fewer_than_two_characters(text.substr(i + 1))) {
      return make_err(std::string("registration form contains truncated percent encoding"));
    } else {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) {
        return make_err(std::string("registration form contains invalid percent encoding"));
      }
      // Two hex digits give one byte: "%41" gives 4 * 16 + 1 = 65, which is 'A'. The i += 2 skips
      // both digits.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  // Escapes such as "%FF" can yield bytes that are not UTF-8 even though the input was.
  if (!is_valid_utf8(out)) return make_err(std::string(kNotUtf8));
  return out;
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so "&" only ever separates pairs: {"a","b c"},{"d",""} gives
    // "a=b+c&d=".
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

Result<FormPairs, std::string> parse_urlencoded_pairs(std::string_view bytes) {
  // Checked once on the raw input before any splitting; the check after decoding each component
  // comes on top of it.
  if (!is_valid_utf8(bytes)) return make_err(std::string(kNotUtf8));
  FormPairs pairs;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('&', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    // Skips the empty pieces left by "&&" or by a leading or trailing "&".
    if (piece.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c". A piece without "=" gives
    // an empty value.
    const size_t equals = piece.find('=');
    FERUNA_TRY(auto name, decode_component(piece.substr(0, equals)));
    FERUNA_TRY(auto value,
               decode_component(equals == std::string_view::npos ? std::string_view()
                                                                 : piece.substr(equals + 1)));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

FormFields last_values(FormPairs pairs) {
  FormFields fields;
  // insert_or_assign overwrites, so "a=1&a=2" leaves a = "2".
  for (auto& [name, value] : pairs) fields.insert_or_assign(std::move(name), std::move(value));
  return fields;
}

Result<FormFields, std::string> parse_urlencoded(std::string_view bytes) {
  FERUNA_TRY(auto pairs, parse_urlencoded_pairs(bytes));
  return last_values(std::move(pairs));
}

Result<std::optional<std::string>, std::string> query_parameter(
    const std::optional<std::string>& query, const std::string& name) {
  // A target without a query is not an error; the value is simply absent.
  if (!query) return std::optional<std::string>();
  // A malformed query fails as a whole, even when the named parameter itself is well formed.
  FERUNA_TRY(auto fields, parse_urlencoded(*query));
  const auto found = fields.find(name);
  if (found == fields.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

}  // namespace feruna
