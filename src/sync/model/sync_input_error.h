#pragma once
// SyncInputError: the error of malformed sync input, and require_line, the single-line
// text rule shared by the stores, the bundle code and the OAuth client.

#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

class SyncInputError {
 public:
  enum class Kind {
    EmptyField,           // "{field} must not be empty"
    MultiLineField,       // "{field} must fit on one line"
    SpaceOrControlField,  // "{field} must not contain white space or control characters"
    HashMismatch,         // "sync bundle hash mismatch: declared {declared}, actual {actual}"
    UploadWithoutBundle,  // "sync upload must include a content or study-history bundle"
    ContentWithReviewDatabase,
    StudyHistoryWithoutReviewDatabase,
  };

  static SyncInputError empty_field(std::string field);
  static SyncInputError multi_line_field(std::string field);
  static SyncInputError space_or_control_field(std::string field);
  static SyncInputError hash_mismatch(std::string declared, std::string actual);
  static SyncInputError upload_without_bundle();
  static SyncInputError content_with_review_database();
  static SyncInputError study_history_without_review_database();

  Kind kind() const { return kind_; }
  // The field name for the three field variants, empty otherwise.
  const std::string& field() const { return field_; }
  // The fixed display text with its placeholders filled in.
  std::string message() const;

  bool operator==(const SyncInputError&) const = default;

 private:
  SyncInputError(Kind kind, std::string field, std::string declared, std::string actual)
      : kind_(kind),
        field_(std::move(field)),
        declared_(std::move(declared)),
        actual_(std::move(actual)) {}

  Kind kind_;
  std::string field_;
  std::string declared_;
  std::string actual_;
};

// Trims Unicode white space from both ends; blank gives EmptyField, a carriage return
// or line feed gives MultiLineField; otherwise returns the trimmed text.
Result<std::string, SyncInputError> require_line(std::string_view field, std::string_view value);

// require_line, then SpaceOrControlField when the text still holds Unicode white space or a
// control character (U+0000..U+001F, U+007F..U+009F; a byte that is not UTF-8 counts as the
// code point of its value).
Result<std::string, SyncInputError> require_word(std::string_view field, std::string_view value);

}  // namespace feruna
