/*
 * Builds each parse error through a named constructor that fixes its Kind and carries the 1-based
 * line. Most also carry a detail string: the rejected version, key or separator text, or a fixed
 * sentence for an empty prompt or response. message() turns kind, line and detail into one
 * sentence of text, quoting details in backticks and, for most kinds, saying what was expected.
 */
#include "deck_format/deck_parse_error.h"

namespace feruna {

DeckParseError DeckParseError::unsupported_version(size_t line, std::string value) {
  return DeckParseError(Kind::UnsupportedVersion, line, std::move(value));
}

DeckParseError DeckParseError::unterminated_metadata(size_t line) {
  return DeckParseError(Kind::UnterminatedMetadata, line, {});
}

DeckParseError DeckParseError::invalid_metadata_line(size_t line) {
  return DeckParseError(Kind::InvalidMetadataLine, line, {});
}

DeckParseError DeckParseError::duplicate_metadata_key(size_t line, std::string key) {
  return DeckParseError(Kind::DuplicateMetadataKey, line, std::move(key));
}

DeckParseError DeckParseError::invalid_datum_separator(size_t line, std::string text) {
  return DeckParseError(Kind::InvalidDatumSeparator, line, std::move(text));
}

DeckParseError DeckParseError::unterminated_prompt(size_t line) {
  return DeckParseError(Kind::UnterminatedPrompt, line, {});
}

DeckParseError DeckParseError::unexpected_prompt_separator(size_t line) {
  return DeckParseError(Kind::UnexpectedPromptSeparator, line, {});
}

DeckParseError DeckParseError::empty_prompt(size_t line) {
  // Empty prompt and empty response share one kind and differ only in this sentence, which
  // message() appends after the datum's start line.
  return DeckParseError(Kind::InvalidDatum, line, "datum prompt must not be empty");
}

DeckParseError DeckParseError::empty_response(size_t line) {
  return DeckParseError(Kind::InvalidDatum, line, "datum response must not be empty");
}

DeckParseError DeckParseError::duplicate_card_id(size_t line, uint64_t id) {
  // The id travels in its own field, not in the detail string, and message() formats it as a
  // number.
  return DeckParseError(Kind::DuplicateCardId, line, {}, id);
}

std::string DeckParseError::message() const {
  // The line number is formatted once and reused by every case below.
  const std::string line = std::to_string(line_);
  switch (kind_) {
    case Kind::UnsupportedVersion:
      return "unsupported deck version `" + detail_ + "` on line " + line + "; expected `2`";
    case Kind::UnterminatedMetadata:
      return "expected `:::` after metadata starting on line " + line;
    case Kind::InvalidMetadataLine:
      return "invalid metadata line " + line + "; expected `key=value`";
    case Kind::DuplicateMetadataKey:
      return "duplicate metadata key `" + detail_ + "` on line " + line;
    case Kind::InvalidDatumSeparator:
      return "invalid datum separator `" + detail_ + "` on line " + line +
             "; expected `=number=`, `=numberi=`, or `=i=`";
    case Kind::UnterminatedPrompt:
      return "expected `---` after prompt starting on line " + line;
    case Kind::UnexpectedPromptSeparator:
      return "unexpected `---` on line " + line + "; expected response text or `===`";
    case Kind::InvalidDatum:
      return "invalid datum starting on line " + line + ": " + detail_;
    case Kind::DuplicateCardId:
      return "duplicate card id " + std::to_string(id_) + " on line " + line;
  }
  // A kind not named by any case above gives an empty message.
  return {};
}

}  // namespace feruna
