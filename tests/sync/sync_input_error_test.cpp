/*
 * Checks the field validators require_line and require_word, which trim a value and return either
 * the trimmed text or a SyncInputError, and the exact texts of SyncInputError's named
 * constructors.
 */
#include "sync/model/sync_input_error.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(RequireLine, TrimsAndRefusesBlankOrMultiLine) {
  EXPECT_EQ(require_line("acct", "  alice \t").value(), "alice");
  // Trimming removes U+3000 as well as ASCII blanks, so a value made only of such spaces is
  // refused as empty.
  EXPECT_EQ(require_line("acct", " \u3000 ").error().message(), "acct must not be empty");
  EXPECT_EQ(require_line("acct", "").error().message(), "acct must not be empty");
  EXPECT_EQ(require_line("title", "a\nb").error().message(), "title must fit on one line");
  // A lone carriage return counts as a line break just as a newline does.
  EXPECT_EQ(require_line("title", "a\rb").error().message(), "title must fit on one line");
}

TEST(RequireWord, RefusesWhiteSpaceAndControlCharactersInside) {
  // Non-ASCII letters such as U+00E9 are kept; only the surrounding spaces go.
  EXPECT_EQ(require_word("acct", " alice\u00E9 ").value(), "alice\u00E9");
  EXPECT_EQ(require_word("acct", " ").error(), SyncInputError::empty_field("acct"));
  // A newline is reported as multi-line rather than as a control character, so the line checks run
  // before the inner-character check.
  EXPECT_EQ(require_word("acct", "a\nb").error(), SyncInputError::multi_line_field("acct"));
  // The NUL case is built with an explicit length of 3 because a string literal would stop at the
  // NUL and leave only "a".
  const std::string refused[] = {
      std::string("a\0b", 3),
      "a b",
      "a\tb",
      "a\x1F",
      "a\x7F",
      "a\u0085b",
      "a\u00A0b",
      "a\u2028b",
      "a\u3000b",
      "a\x9B",
  };
  for (const std::string& value : refused) {
    EXPECT_EQ(require_word("acct", value).error().message(),
              "acct must not contain white space or control characters")
        << value;
  }
}

TEST(SyncInputError, FixedTexts) {
  EXPECT_EQ(SyncInputError::hash_mismatch("sha256:AB", "sha256:ab").message(),
            "sync bundle hash mismatch: declared sha256:AB, actual sha256:ab");
  EXPECT_EQ(SyncInputError::upload_without_bundle().message(),
            "sync upload must include a content or study-history bundle");
  EXPECT_EQ(SyncInputError::content_with_review_database().message(),
            "content-only sync bundles must not include a review database");
  EXPECT_EQ(SyncInputError::study_history_without_review_database().message(),
            "study-history sync bundles must include a review database");
}

}  // namespace
}  // namespace feruna
