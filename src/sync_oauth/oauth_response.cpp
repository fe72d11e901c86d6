/*
 * Turns raw instance answers into checked values or OAuthErrors. check_status accepts only 2xx
 * statuses. parse_json_body parses the body, and on failure it attaches the parser's own message
 * and a one-line summary built by response_summary. required_string takes one single-line string
 * member out of a parsed value. Each failure carries the caller's operation label, so message()
 * can name the request that failed.
 */
#include "sync_oauth/oauth_response.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/utf8_pieces.h"
#include "sync/model/sync_input_error.h"

namespace feruna {
namespace {

constexpr size_t kSummaryLength = 160;

// The parser's message without nlohmann's "[json.exception.parse_error.101] " prefix.
std::string parser_message(const nlohmann::json::exception& error) {
  const std::string_view text = error.what();
  const size_t end = text.starts_with('[') ? text.find("] ") : std::string_view::npos;
  return std::string(end == std::string_view::npos ? text : text.substr(end + 2));
}

bool blanked_in_summary(char32_t c) {
  return c < 0x21 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c);
}

}  // namespace

Result<Unit, OAuthError> check_status(std::string_view label, const HttpAnswer& answer) {
  if (answer.status >= 200 && answer.status <= 299) return Unit{};
  return make_err(OAuthError::http_status(std::string(label), answer.status, answer.body));
}

Result<nlohmann::json, OAuthError> parse_json_body(std::string_view label, std::string_view body) {
  // The fallback text, which is kept only if the throwing parse below returns without throwing.
  std::string message = "syntax error";
  try {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_discarded()) return value;
    // Parsing again with exceptions on is the only way to learn what was wrong.
    [[maybe_unused]] const nlohmann::json unused = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    message = parser_message(error);
  }
  return make_err(
      OAuthError::invalid_json(std::string(label), std::move(message), response_summary(body)));
}

Result<std::string, OAuthError> required_string(const nlohmann::json& value,
                                                const std::string& field) {
  if (!value.is_object()) return make_err(OAuthError::missing_field(field));
  const auto member = value.find(field);
  if (member == value.end() || !member->is_string()) {
    return make_err(OAuthError::missing_field(field));
  }
  FERUNA_TRY_MAP(auto line, require_line(field, member->get_ref<const std::string&>()),
                 OAuthError::invalid_field);
  return line;
}

std::string response_summary(std::string_view body) {
  const std::string text = utf8_lossy(body);
  std::string blanked;
  blanked.reserve(text.size());
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    blanked += blanked_in_summary(piece.code_point) ? std::string_view(" ") : piece.bytes;
  }
  const std::string_view trimmed = trim_unicode(blanked);
  if (trimmed.empty()) return "empty response body";
  std::string summary;
  size_t characters = 0;
  size_t end = 0;
  for (const Utf8Piece& piece : Utf8Pieces(trimmed)) {
    // Counting before the test lets exactly 160 pieces through and stops on the 161st; end holds
    // the byte offset just past the last piece copied.
    if (characters++ == kSummaryLength) break;
    summary += piece.bytes;
    end = piece.offset + piece.bytes.size();
  }
  // "..." is added only when bytes of trimmed remain uncopied. A 160-character body gets none, and
  // a 200-character body gets its first 160 characters plus "...".
  if (end < trimmed.size()) summary += "...";
  return summary;
}

}  // namespace feruna
