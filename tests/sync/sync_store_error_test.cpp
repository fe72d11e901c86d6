/*
 * Checks the text forms of SyncStoreError: its full display message, and the public message, which
 * cuts file paths down to their last component. Also checks reduce_store_error, which turns a
 * store error into a SyncServiceError, keeping only the refusal kind named by PassThrough, mapping
 * busy-database errors to busy, and turning everything else into an internal error. Finally it
 * checks that deck visibility texts parse back exactly.
 */
#include "sync/model/sync_store_error.h"

#include <gtest/gtest.h>

#include "sync/model/deck_visibility.h"
#include "sync/model/sync_service_error.h"

namespace feruna {
namespace {

TEST(SyncStoreError, DisplayTexts) {
  struct Case {
    SyncStoreError error;
    const char* text;
  };
  const Case cases[] = {
      {SyncStoreError::io("could not read sync server bundle file", "/r/b", "No such file"),
       "could not read sync server bundle file: /r/b: No such file"},
      {SyncStoreError::database("no such table: decks"),
       "sync server database error: no such table: decks"},
      {SyncStoreError::invalid_metadata("unknown deck visibility"),
       "invalid sync server metadata: unknown deck visibility"},
      {SyncStoreError::upload_rejected(UploadRejection::retired()),
       "sync upload is not allowed because this deck UUID has been retired"},
      {SyncStoreError::download_refused(AccessRefusal::NotAllowed), "sync download is not allowed"},
      {SyncStoreError::download_refused(AccessRefusal::NotFound), "remote deck was not found"},
      {SyncStoreError::delete_refused(AccessRefusal::NotAllowed), "sync deletion is not allowed"},
      {SyncStoreError::delete_refused(AccessRefusal::NotFound), "remote deck was not found"},
      {SyncStoreError::input(SyncInputError::multi_line_field("title")),
       "title must fit on one line"},
      {SyncStoreError::auth(SyncAuthError::bearer_token_whitespace()),
       "sync auth bearer token must not contain whitespace"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(SyncStoreError, PublicTextsKeepOnlyTheLastComponentOfPaths) {
  struct Case {
    SyncStoreError error;
    const char* text;
  };
  // For io the path is its own argument, so "/r/my root/b/" shortens to "b" despite the space and
  // the trailing slash. In free text a slash-rooted path is cut inside the text, keeping closing
  // quotes, parentheses and a final period. A bare "/" and the relative "a/b" and "1/2" are left
  // alone.
  const Case cases[] = {
      {SyncStoreError::io("could not read sync server bundle file", "/r/my root/b/", "gone"),
       "could not read sync server bundle file: b: gone"},
      {SyncStoreError::database("connection to server on socket \"/run/postgresql/"
                                ".s.PGSQL.5432\" failed: No such file or directory"),
       "sync server database error: connection to server on socket \".s.PGSQL.5432\" failed: "
       "No such file or directory"},
      {SyncStoreError::invalid_metadata("sync server database /r/feruna-sync.sqlite3 has no "
                                        "decks but /r/bundles holds bundle files; move "
                                        "/r/bundles/ away"),
       "invalid sync server metadata: sync server database feruna-sync.sqlite3 has no decks but "
       "bundles holds bundle files; move bundles away"},
      {SyncStoreError::invalid_metadata("storage path must be a directory: /r/bundles."),
       "invalid sync server metadata: storage path must be a directory: bundles."},
      {SyncStoreError::invalid_metadata("(/r/x), root=/, a/b and 1/2 stay"),
       "invalid sync server metadata: (x), root=/, a/b and 1/2 stay"},
      {SyncStoreError::upload_rejected(UploadRejection::invalid_bundle("entry /a/b is absolute")),
       "invalid sync bundle: entry /a/b is absolute"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.public_message(), c.text);
}

TEST(ReduceStoreError, InternalAndBusyKeepTheWholeTextForTheLog) {
  const auto io = SyncStoreError::io("could not write", "/r/b/tmp-1", "File too large");
  // An internal error carries two texts: the message, in the shortened public form, and the log
  // reason, with the full path.
  const SyncServiceError internal = reduce_store_error(io, PassThrough::Nothing);
  EXPECT_EQ(internal.message(), "could not write: tmp-1: File too large");
  EXPECT_EQ(internal.log_reason(), "could not write: /r/b/tmp-1: File too large");
  const SyncServiceError busy =
      reduce_store_error(SyncStoreError::busy_database("lock timeout"), PassThrough::Nothing);
  EXPECT_EQ(busy.log_reason(), "sync server database error: lock timeout");
  // Plain busy has no hidden detail, so its log reason equals its message.
  EXPECT_EQ(SyncServiceError::busy().log_reason(), SyncServiceError::busy().message());
}

// Busy is decided by the store's error kind, not by the text, and holds whichever refusal the
// operation passes through.
TEST(ReduceStoreError, BusyForWhatTheStoreJudgedBusyWhateverTheOperation) {
  const auto busy = SyncStoreError::busy_database("lock timeout");
  for (PassThrough pass : {PassThrough::Nothing, PassThrough::UploadRejected}) {
    EXPECT_EQ(reduce_store_error(busy, pass), SyncServiceError::busy());
  }
  // The same text not judged busy is an internal failure.
  EXPECT_EQ(reduce_store_error(SyncStoreError::database("lock timeout"), PassThrough::Nothing),
            SyncServiceError::internal("sync server database error: lock timeout"));
  EXPECT_EQ(SyncServiceError::busy().message(),
            "sync storage is temporarily busy; another upload or maintenance operation may be "
            "in progress");
}

// PassThrough names the one refusal kind an operation may show its caller. Any other store error
// becomes internal, carrying its display text.
TEST(ReduceStoreError, PassesThroughOnlyTheNamedRefusal) {
  const auto upload = SyncStoreError::upload_rejected(UploadRejection::owner_mismatch());
  const auto download = SyncStoreError::download_refused(AccessRefusal::NotAllowed);
  const auto remove = SyncStoreError::delete_refused(AccessRefusal::NotFound);
  const auto auth = SyncStoreError::auth(SyncAuthError::rate_limited("slow down"));

  EXPECT_EQ(reduce_store_error(upload, PassThrough::UploadRejected),
            SyncServiceError::upload_rejected(UploadRejection::owner_mismatch()));
  EXPECT_EQ(reduce_store_error(download, PassThrough::DownloadRefused),
            SyncServiceError::download_refused(AccessRefusal::NotAllowed));
  EXPECT_EQ(reduce_store_error(remove, PassThrough::DeleteRefused),
            SyncServiceError::delete_refused(AccessRefusal::NotFound));
  EXPECT_EQ(reduce_store_error(auth, PassThrough::Auth),
            SyncServiceError::auth(SyncAuthError::rate_limited("slow down")));

  // A refusal that the operation does not own becomes Internal with its display text.
  EXPECT_EQ(reduce_store_error(upload, PassThrough::DownloadRefused),
            SyncServiceError::internal("sync upload is not allowed for this owner"));
  EXPECT_EQ(reduce_store_error(download, PassThrough::Nothing),
            SyncServiceError::internal("sync download is not allowed"));
  EXPECT_EQ(reduce_store_error(auth, PassThrough::UploadRejected),
            SyncServiceError::internal("sync OAuth login is temporarily limited: slow down"));
  EXPECT_EQ(reduce_store_error(SyncStoreError::database("malformed"), PassThrough::UploadRejected),
            SyncServiceError::internal("sync server database error: malformed"));
}

// Parsing is exact: other letter case, surrounding spaces, empty text and unknown words all give
// nullopt.
TEST(DeckVisibility, TextsRoundTripAndNothingElseParses) {
  for (DeckVisibility v :
       {DeckVisibility::Public, DeckVisibility::Unlisted, DeckVisibility::Private}) {
    EXPECT_EQ(parse_deck_visibility(deck_visibility_text(v)), v);
  }
  EXPECT_EQ(deck_visibility_text(DeckVisibility::Unlisted), "unlisted");
  for (const char* text : {"Public", " public", "", "shared"}) {
    EXPECT_EQ(parse_deck_visibility(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace feruna
