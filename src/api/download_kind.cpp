/*
 * Maps the query's kind piece onto a download scope: no kind or shared gives Shared,
 * owner-study-history gives Owner, and any other value answers 400.
 */
#include "api/download_kind.h"

#include <string_view>

namespace feruna {

namespace {

// The value of the first "kind" piece, if any.
std::optional<std::string_view> kind_value(std::string_view query) {
  size_t start = 0;
  // The loop test is <=, so the piece after a trailing & is still looked at. After the last piece
  // start becomes size+1, which ends the loop; an empty query checks one empty piece.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const size_t equals = piece.find('=');
    // For a=1&kind=owner-study-history the second piece matches, and the text after its first = is
    // returned without percent-decoding. A piece with no = is skipped.
    if (equals != std::string_view::npos && piece.substr(0, equals) == "kind") {
      return piece.substr(equals + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Result<DownloadScope, HttpResponse> parse_download_kind(const std::optional<std::string>& query) {
  const std::optional<std::string_view> kind = query ? kind_value(*query) : std::nullopt;
  if (!kind || *kind == "shared") return DownloadScope::Shared;
  if (*kind == "owner-study-history") return DownloadScope::Owner;
  return make_err(text_response(ResponseStatus::BadRequest, "unknown download kind"));
}

}  // namespace feruna
