// A stored bundle read whole for the check and the start-up re-derivation: in memory up to one
// statement's rows, from a mapped copy beyond, with the same bytes and the same refusals.

#include "sync/postgres/pg_bundle_view.h"

#include <gtest/gtest.h>

#include <string>

#include "postgres_test_database.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/store_upload_fixture.h"

namespace feruna::testing {
namespace {

// Sizes at and just around this boundary pick between the two read paths; the damaged cases use
// twice this size.
constexpr size_t kOneStatement = kBundleRowBytes * kBundleRowsPerStatement;

class PgBundleViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_postgres_cluster().installed()) {
      GTEST_SKIP() << shared_postgres_cluster().problem();
    }
    const std::string url = fresh_postgres_database();
    // Opening the store and uploading a default deck must succeed before bundle bytes for kDeckA
    // are written directly.
    ASSERT_TRUE(
        open_postgres_store(unix_seconds_now, url)->upload_deck(Upload{}.request(), {}).ok());
    auto db = PgConnection::connect(url);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // db_ stays empty if SetUp skips or fails, and gtest then runs no test body.
    db_.emplace(std::move(db).value());
  }

  void store(const std::string& bytes) {
    // Each write is its own committed transaction; the size loop relies on a later store for
    // kDeckA replacing what the earlier one left.
    ASSERT_TRUE(pg_transaction<Unit>(
        *db_, "BEGIN", [&](PgConnection& tx) { return write_pg_bundle(tx, kDeckA, bytes); }));
  }

  Result<std::string, SyncStoreError> read() {
    // Repeatable read takes every chunk row from one snapshot while the view is assembled.
    return pg_transaction<std::string>(*db_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
                                       [](PgConnection& tx) -> Result<std::string, SyncStoreError> {
                                         FERUNA_TRY(auto view, read_pg_bundle_view(tx, kDeckA));
                                         // The bytes are copied out inside the transaction,
                                         // because the view is local to the lambda.
                                         return std::string(view.bytes());
                                       });
  }

  std::optional<PgConnection> db_;
};

// Every byte in its place: no two rows alike.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // For example, i=1 gives 131 and i=2 gives 262 & 0xff = 6; from i=8191 on, the i/8191 term
  // shifts the pattern.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 8191) & 0xff);
  return bytes;
}

TEST_F(PgBundleViews, GivesTheStoredBytesOnEitherSideOfOneStatement) {
  // One byte, exactly one statement, one byte over, and several statements with a 17-byte tail.
  for (const size_t size : {size_t{1}, kOneStatement, kOneStatement + 1, 3 * kOneStatement + 17}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    store(bytes);
    auto read_back = read();
    ASSERT_TRUE(read_back.ok()) << read_back.error().message();
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both multi-statement strings.
    EXPECT_TRUE(read_back.value() == bytes);
  }
}

TEST_F(PgBundleViews, RefusesALargeBundleWhoseRowsDoNotAddUp) {
  const struct {
    const char* damage;
    SyncStoreError expected;
  } cases[] = {
      {"DELETE FROM deck_bundle_chunks WHERE deck_uuid = $1 AND chunk_index = "
       "(SELECT MAX(chunk_index) FROM deck_bundle_chunks WHERE deck_uuid = $1)",
       pg_bundle_incomplete(kDeckA)},
      {"UPDATE deck_bundle_chunks SET bytes = bytes || '\\x00'::bytea "
       "WHERE deck_uuid = $1 AND chunk_index = 0",
       pg_bundle_incomplete(kDeckA)},
      {"DELETE FROM deck_bundles WHERE deck_uuid = $1", pg_bundle_missing(kDeckA)},
  };
  for (const auto& [damage, expected] : cases) {
    SCOPED_TRACE(damage);
    // Each case first rewrites a fresh two-statement bundle, so damage from an earlier case does
    // not carry over, and the read takes the path beyond one statement.
    store(patterned(2 * kOneStatement));
    ASSERT_TRUE(db_->exec(damage, {std::string(kDeckA)}).ok());
    auto read_back = read();
    ASSERT_FALSE(read_back.ok());
    // All three kinds of damage share the InvalidMetadata kind; only the message tells them apart.
    EXPECT_EQ(read_back.error().kind(), SyncStoreError::Kind::InvalidMetadata);
    EXPECT_EQ(read_back.error().message(), expected.message());
  }
}

}  // namespace
}  // namespace feruna::testing
