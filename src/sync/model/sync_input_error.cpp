/*
 * Builds the errors raised for malformed sync input and renders each one as its display text. It
 * also applies the single-line and single-word rules that produce the three field-named kinds.
 * Each factory fills only the strings its kind's text uses and leaves the rest empty, so defaulted
 * equality compares just those parts. require_word runs require_line first and then scans the
 * trimmed text that require_line returns.
 */
#include "sync/model/sync_input_error.h"

#include "base/unicode_text.h"
#include "base/utf8_pieces.h"

namespace feruna {

SyncInputError SyncInputError::empty_field(std::string field) {
  return SyncInputError(Kind::EmptyField, std::move(field), {}, {});
}

SyncInputError SyncInputError::multi_line_field(std::string field) {
  return SyncInputError(Kind::MultiLineField, std::move(field), {}, {});
}

SyncInputError SyncInputError::space_or_control_field(std::string field) {
  return SyncInputError(Kind::SpaceOrControlField, std::move(field), {}, {});
}

SyncInputError SyncInputError::hash_mismatch(std::string declared, std::string actual) {
  return SyncInputError(Kind::HashMismatch, {}, std::move(declared), std::move(actual));
}

SyncInputError SyncInputError::upload_without_bundle() {
  return SyncInputError(Kind::UploadWithoutBundle, {}, {}, {});
}

SyncInputError SyncInputError::content_with_review_database() {
  return SyncInputError(Kind::ContentWithReviewDatabase, {}, {}, {});
}

SyncInputError SyncInputError::study_history_without_review_database() {
  return SyncInputError(Kind::StudyHistoryWithoutReviewDatabase, {}, {}, {});
}

// Each kind maps to one fixed sentence, and the field kinds put the caller's field name first. For
// example, field "token" with EmptyField gives "token must not be empty".
std::string SyncInputError::message() const {
  switch (kind_) {
    case Kind::EmptyField:
      return field_ + " must not be empty";
    case Kind::MultiLineField:
      return field_ + " must fit on one line";
    case Kind::SpaceOrControlField:
      return field_ + " must not contain white space or control characters";
    case Kind::HashMismatch:
      return "sync bundle hash mismatch: declared " + declared_ + ", actual " + actual_;
    case Kind::UploadWithoutBundle:
      return "sync upload must include a content or study-history bundle";
    case Kind::ContentWithReviewDatabase:
      return "content-only sync bundles must not include a review database";
    case Kind::StudyHistoryWithoutReviewDatabase:
      return "study-history sync bundles must include a review database";
  }
  // Reached only for a Kind value outside the listed enumerators, and then the message is empty.
  return {};
}

Result<std::string, SyncInputError> require_line(std::string_view field, std::string_view value) {
  const std::string_view trimmed = trim_unicode(value);
  if (trimmed.empty()) return make_err(SyncInputError::empty_field(std::string(field)));
  // The check runs on the already trimmed text. A line feed at either end is trimmed away and
  // passes, while one between words, as in "a\nb", gives MultiLineField.
  if (trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return make_err(SyncInputError::multi_line_field(std::string(field)));
  }
  // Copies the view into an owned string, because the trimmed view still points into the caller's
  // buffer.
  return std::string(trimmed);
}

Result<std::string, SyncInputError> require_word(std::string_view field, std::string_view value) {
  // A blank or multi-line value returns require_line's own error before any character is scanned.
  FERUNA_TRY(auto line, require_line(field, value));
  for (const Utf8Piece& piece : Utf8Pieces(line)) {
    const char32_t c = piece.code_point;
    // The two ranges are the C0 and C1 controls. A tab (U+0009) fails here, and so does the space
    // inside "ab cd", since trimming only cleared the ends.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c)) {
      return make_err(SyncInputError::space_or_control_field(std::string(field)));
    }
  }
  return line;
}

}  // namespace feruna
