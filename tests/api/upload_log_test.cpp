/*
 * Checks the one-line upload log records. Start, created and error lines carry key=value fields
 * after a fixed program tag, built from upload_log_fields of an UploadRequest. clean_log_text
 * turns each control or white-space character into one space, so a value cannot break the line.
 * upload_error_tag gives the short error text the error line ends with.
 */
#include "api/upload_log.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

// "sha256:" followed by 64 hex digits.
const std::string kHash = "sha256:" + std::string(64, 'c');

// An empty content string means no content bundle, and an absent study history means no second
// bundle. The hash is taken before content is moved into create; afterwards it would be the hash
// of a moved-from string.
UploadRequest request_with(std::string content, std::optional<std::string> study_history) {
  UploadRequest request;
  request.deck_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  request.owner_identity = "acct:ann@example.org";
  request.visibility = DeckVisibility::Unlisted;
  request.expected_revision = "4";
  if (!content.empty()) {
    const std::string hash = bundle_hash(content);
    request.content_bundle = SyncBundle::create(std::move(content), hash, false).value();
  }
  if (study_history) {
    const std::string hash = bundle_hash(*study_history);
    request.study_history_bundle = SyncBundle::create(*study_history, hash, true).value();
  }
  return request;
}

// Each character becomes exactly one space, with no collapsing, even for the multi-byte sequences.
// Text with '=' passes unchanged, as do valid non-ASCII letters and the invalid \xff byte.
TEST(CleanLogText, ReplacesControlAndWhiteSpaceCharactersByOneSpaceEach) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain-text", "plain-text"},
      {"a b\tc\nd\re", "a b c d e"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7f"
       "c1\xc2\x85"
       "x\xc2\x9f"
       "end",
       "del c1 x end"},
      {"nbsp\xc2\xa0"
       "ideo\xe3\x80\x80"
       "ls\xe2\x80\xa8"
       "z",
       "nbsp ideo ls z"},
      {"fake status=created", "fake status=created"},
      {"\xc3\xbc\xe2\x82\xac", "\xc3\xbc\xe2\x82\xac"},
      {"bad\xff"
       "byte",
       "bad\xff"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_log_text(c.input), c.expected) << c.input;
}

// The lengths are the bundles' byte counts: 3 for "abc" and 8 for "abcdefgh". The created line
// switches the phase to upload-finish and appends status, revision, bundle_hash and elapsed_ms.
TEST(UploadLog, StartAndCreatedLines) {
  const UploadRequest request = request_with("abc", std::string("abcdefgh"));
  EXPECT_EQ(upload_start_line(upload_log_fields(request)),
            "feruna-sync-server phase=upload-start deck_uuid=0f8fad5b-d9cb-469f-a165-70867728950e "
            "owner_identity=acct:ann@example.org visibility=unlisted expected_revision=4 "
            "content_length=3 study_history_length=8");
  EXPECT_EQ(upload_created_line(upload_log_fields(request), UploadOutcome{"5", kHash}, 17),
            "feruna-sync-server phase=upload-finish deck_uuid=0f8fad5b-d9cb-469f-a165-70867728950e "
            "owner_identity=acct:ann@example.org visibility=unlisted expected_revision=4 "
            "content_length=3 study_history_length=8 status=created revision=5 bundle_hash=" +
                kHash + " elapsed_ms=17");
}

// A missing content bundle logs content_length=0 and a reset revision logs "none". The owner
// identity's inner space is logged as it is.
TEST(UploadLog, AbsentValuesAreNoneAndZero) {
  UploadRequest request = request_with("", std::string("xy"));
  request.expected_revision.reset();
  request.owner_identity = "acct:a b@example.org";
  EXPECT_EQ(upload_start_line(upload_log_fields(request)),
            "feruna-sync-server phase=upload-start deck_uuid=0f8fad5b-d9cb-469f-a165-70867728950e "
            "owner_identity=acct:a b@example.org visibility=unlisted expected_revision=none "
            "content_length=0 study_history_length=2");
}

// The error line ends with status=error, error=<tag> and elapsed_ms.
TEST(UploadLog, ErrorLineAndTags) {
  const UploadRequest request = request_with("abc", std::nullopt);
  EXPECT_EQ(upload_error_line(upload_log_fields(request), SyncServiceError::busy(), 0),
            "feruna-sync-server phase=upload-finish deck_uuid=0f8fad5b-d9cb-469f-a165-70867728950e "
            "owner_identity=acct:ann@example.org visibility=unlisted expected_revision=4 "
            "content_length=3 study_history_length=0 status=error error=storage_busy elapsed_ms=0");
  // Conflict sides are cleaned ("x\ny" becomes "x y"), and an absent side reads "none". Quota and
  // invalid-bundle messages follow their tag after cleaning. state_unavailable gives "storage "
  // followed by its message.
  const struct {
    SyncServiceError error;
    const char* tag;
  } cases[] = {
      {SyncServiceError::upload_rejected(UploadRejection::revision_conflict("x\ny", std::nullopt)),
       "revision_conflict expected=x y actual=none"},
      {SyncServiceError::upload_rejected(UploadRejection::revision_conflict(std::nullopt, "2")),
       "revision_conflict expected=none actual=2"},
      {SyncServiceError::upload_rejected(UploadRejection::owner_mismatch()), "forbidden"},
      {SyncServiceError::upload_rejected(UploadRejection::reserved_for_another_owner()),
       "reserved_deck_identity"},
      {SyncServiceError::upload_rejected(UploadRejection::retired()), "retired_deck_identity"},
      {SyncServiceError::upload_rejected(UploadRejection::quota_exceeded("too\tmany")),
       "quota_exceeded too many"},
      {SyncServiceError::upload_rejected(UploadRejection::invalid_bundle("no deck")),
       "invalid_bundle no deck"},
      {SyncServiceError::busy(), "storage_busy"},
      {SyncServiceError::state_unavailable(), "storage sync state is unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_error_tag(c.error), c.tag);
}

}  // namespace
}  // namespace feruna
