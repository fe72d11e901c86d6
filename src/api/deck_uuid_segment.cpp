/*
 * Turns parse_deck_uuid's error into a 400 text answer that carries the parser's own message.
 */
#include "api/deck_uuid_segment.h"

#include "sync/model/deck_uuid.h"

namespace feruna {

Result<std::string, HttpResponse> parse_deck_uuid_segment(std::string_view segment) {
  Result<std::string, DeckUuidError> uuid = parse_deck_uuid(segment);
  if (!uuid) {
    return make_err(
        text_response(ResponseStatus::BadRequest, "invalid deck UUID: " + uuid.error().message()));
  }
  return std::move(uuid).value();
}

}  // namespace feruna
