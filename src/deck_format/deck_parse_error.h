#pragma once
// DeckParseError: why a deck file did not parse, with the line where the problem was found.

#include <cstddef>
#include <cstdint>
#include <string>

namespace feruna {

class DeckParseError {
 public:
  enum class Kind {
    UnsupportedVersion,         // "unsupported deck version `{value}` on line {line}; expected `2`"
    UnterminatedMetadata,       // "expected `:::` after metadata starting on line {line}"
    InvalidMetadataLine,        // "invalid metadata line {line}; expected `key=value`"
    DuplicateMetadataKey,       // "duplicate metadata key `{key}` on line {line}"
    InvalidDatumSeparator,      // "invalid datum separator `{text}` on line {line}; expected
                                //  `=number=`, `=numberi=`, or `=i=`"
    UnterminatedPrompt,         // "expected `---` after prompt starting on line {line}"
    UnexpectedPromptSeparator,  // "unexpected `---` on line {line}; expected response text or
                                // `===`"
    InvalidDatum,               // "invalid datum starting on line {line}: {reason}"
    DuplicateCardId,            // "duplicate card id {id} on line {line}"
  };

  static DeckParseError unsupported_version(size_t line, std::string value);
  static DeckParseError unterminated_metadata(size_t line);
  static DeckParseError invalid_metadata_line(size_t line);
  static DeckParseError duplicate_metadata_key(size_t line, std::string key);
  static DeckParseError invalid_datum_separator(size_t line, std::string text);
  static DeckParseError unterminated_prompt(size_t line);
  static DeckParseError unexpected_prompt_separator(size_t line);
  static DeckParseError empty_prompt(size_t line);
  static DeckParseError empty_response(size_t line);
  static DeckParseError duplicate_card_id(size_t line, uint64_t id);

  Kind kind() const { return kind_; }
  // 1-based number of the line the message names.
  size_t line() const { return line_; }
  // The fixed message with its placeholders filled in.
  std::string message() const;

  bool operator==(const DeckParseError&) const = default;

 private:
  DeckParseError(Kind kind, size_t line, std::string detail, uint64_t id = 0)
      : kind_(kind), line_(line), detail_(std::move(detail)), id_(id) {}

  Kind kind_;
  size_t line_;
  std::string detail_;  // version value, key, separator text or datum reason
  uint64_t id_;
};

}  // namespace feruna
