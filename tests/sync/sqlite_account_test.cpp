// Account, login and session records as the persistent store keeps them on disk.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store_test_support.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

using feruna::testing::read_file;
using feruna::testing::TempDir;
using feruna::testing::write_file;

// The UUIDs are well-formed 36-character values; Bob's deck is a separate owner's data that
// account deletion must leave untouched.
const std::string kAlice = "acct:alice@social.example";
const std::string kBob = "acct:bob@other.example";
const std::string kAliceDeck1 = "0e8c4f9a-5d1b-4c3e-9f2a-7b6d5c4e3f21";
const std::string kAliceDeck2 = "1f9d5a0b-6e2c-4d4f-8a3b-8c7e6d5f4a32";
const std::string kBobDeck = "2a0e6b1c-7f3d-4e5a-9b4c-9d8f7e6a5b43";

// Runs SQL on the store's database with the SQLite library directly.
std::vector<std::string> query(const std::filesystem::path& root, const std::string& sql) {
  // Opens its own connection to the store's database file, bypassing the store, so tests can plant
  // rows and triggers or read what was written.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((root / "feruna-sync.sqlite3").c_str(), &db), SQLITE_OK);
  std::vector<std::string> rows;
  char* error = nullptr;
  const int code = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        std::string row;
        for (int i = 0; i < columns; ++i) {
          if (i > 0) row += "|";
          row += values[i] ? values[i] : "NULL";
        }
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
      },
      &rows, &error);
  EXPECT_EQ(code, SQLITE_OK) << (error ? error : "") << " in " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

class SqliteAccountTest : public ::testing::Test {
 protected:
  TempDir root_;
  // The clock always returns the same second, so timestamps written by the store are fixed and
  // known.
  SqliteSyncStore store_{root_.path(), DatabaseOptions{}, [] { return int64_t{1700000000}; }};

  std::filesystem::path deck_directory(const std::string& uuid) const {
    return root_.path() / "bundles" / uuid;
  }

  // A deck row with its reservation and its stored bundle file, as an upload leaves them.
  void add_deck(const std::string& uuid, const std::string& owner) {
    // Inserts the deck row and its UUID reservation directly, at revision 1, then writes the
    // matching content-r1 file, so tests get an uploaded deck without going through an upload.
    query(root_.path(),
          "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
          "content_bundle_hash) VALUES ('" +
              uuid + "', '" + owner +
              "', 'public', 1, 'sha256:x');"
              "INSERT INTO deck_identity_owners VALUES ('" +
              uuid + "', '" + owner + "');");
    std::filesystem::create_directories(deck_directory(uuid));
    write_file(deck_directory(uuid) / "content-r1.bundle", "bundle of " + uuid);
  }

  // Every record kind for both owners.
  void populate() {
    // Any store operation opens and creates the database, and the tables must exist before
    // add_deck can insert into them.
    ASSERT_TRUE(store_.account_exists(kAlice).ok());  // creates the database
    add_deck(kAliceDeck1, kAlice);
    add_deck(kAliceDeck2, kAlice);
    add_deck(kBobDeck, kBob);
    for (const std::string& owner : {kAlice, kBob}) {
      ASSERT_TRUE(store_.create_session(owner, std::nullopt).ok());
      ASSERT_TRUE(store_.complete_login("login-of-" + owner, owner).ok());
      ASSERT_TRUE(store_
                      .start_pending_login({"https://social.example/", "id", "secret",
                                            "https://sync.example/cb", owner, "sha256:browser"},
                                           SyncLimits{})
                      .ok());
      PendingLogin accepted = store_.create_pending_login().value();
      // Marks the new pending login as accepted at the fixed clock time before it is recorded for
      // the owner.
      apply_acceptance(accepted, {"v1", "sha256:n", "consent"}, 1700000000);
      ASSERT_TRUE(store_.record_privacy_acceptance(owner, accepted).ok());
    }
    // A second session for Alice gives her two sessions and Bob one, so a deletion that touched
    // the wrong owner would show in the counts.
    ASSERT_TRUE(store_.create_session(kAlice, std::nullopt).ok());
  }

  // The owner's rows in every table, one line per table.
  std::vector<std::string> owner_rows(const std::string& owner) {
    // The pending-login table has no owner_identity column, so the last count matches on
    // expected_owner_identity instead.
    const std::string where = " WHERE owner_identity = '" + owner + "'";
    return {
        query(root_.path(), "SELECT COUNT(*) FROM decks" + where).at(0),
        query(root_.path(), "SELECT COUNT(*) FROM deck_identity_owners" + where).at(0),
        query(root_.path(), "SELECT COUNT(*) FROM auth_sessions" + where).at(0),
        query(root_.path(), "SELECT COUNT(*) FROM account_privacy_acceptances" + where).at(0),
        query(root_.path(), "SELECT COUNT(*) FROM oauth_completed_logins" + where).at(0),
        query(root_.path(),
              "SELECT COUNT(*) FROM oauth_pending_logins WHERE "
              "expected_owner_identity = '" +
                  owner + "'")
            .at(0),
    };
  }
};

// Three sessions are made and the third is revoked; no file under the root may hold a token, whole
// or in part.
TEST_F(SqliteAccountTest, BearerTokensNeverReachTheDatabaseFile) {
  std::vector<CreatedSession> sessions;
  for (int i = 0; i < 3; ++i)
    sessions.push_back(store_.create_session(kAlice, std::nullopt).value());
  ASSERT_TRUE(store_.revoke_session(sessions[2].bearer_token).value());

  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (entry.is_regular_file()) stored += read_file(entry.path());
  }
  for (const CreatedSession& session : sessions) {
    const std::string& token = session.bearer_token;
    EXPECT_EQ(stored.find(token), std::string::npos);
    // Two 32-character slices of the token are searched as well, so a stored copy of either part
    // alone would also be caught.
    EXPECT_EQ(stored.find(token.substr(7, 32)), std::string::npos);
    EXPECT_EQ(stored.find(token.substr(40, 32)), std::string::npos);
  }
  // Only the digests of the two unrevoked sessions remain in the table, in creation order; the
  // revoked session's row is gone.
  EXPECT_EQ(query(root_.path(),
                  "SELECT bearer_token FROM auth_sessions ORDER BY created_at_unix_seconds"),
            (std::vector<std::string>{token_digest(sessions[0].bearer_token),
                                      token_digest(sessions[1].bearer_token)}));
}

TEST_F(SqliteAccountTest, DeletingAnAccountRemovesEverythingOfThatOwnerOnly) {
  populate();
  const std::vector<std::string> bob_before = owner_rows(kBob);

  // Both values are 2, matching Alice's two decks and her two sessions.
  EXPECT_EQ(store_.delete_account(kAlice).value(), (AccountDeletion{2, 2}));

  EXPECT_EQ(owner_rows(kAlice), (std::vector<std::string>{"0", "0", "0", "0", "0", "0"}));
  EXPECT_FALSE(std::filesystem::exists(deck_directory(kAliceDeck1)));
  EXPECT_FALSE(std::filesystem::exists(deck_directory(kAliceDeck2)));
  // The UUID reservations stay, with the owner cleared to NULL, so Alice's deck UUIDs are not
  // freed for anyone to reuse.
  EXPECT_EQ(query(root_.path(),
                  "SELECT deck_uuid, owner_identity FROM deck_identity_owners "
                  "WHERE owner_identity IS NULL ORDER BY deck_uuid"),
            (std::vector<std::string>{kAliceDeck1 + "|NULL", kAliceDeck2 + "|NULL"}));
  EXPECT_FALSE(store_.account_exists(kAlice).value());

  EXPECT_EQ(owner_rows(kBob), bob_before);
  EXPECT_EQ(read_file(deck_directory(kBobDeck) / "content-r1.bundle"), "bundle of " + kBobDeck);
  // No tombstone directory that the deletion made while removing bundles may be left behind.
  for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "bundles")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".delete-")) << entry.path();
  }
}

TEST_F(SqliteAccountTest, FailureInTheMiddleRestoresTheBundleDirectories) {
  populate();
  // Fails the fourth statement, after the decks and sessions are already deleted.
  query(root_.path(),
        "CREATE TRIGGER refuse_acceptance_delete BEFORE DELETE ON account_privacy_acceptances "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  // Taken after the trigger is created, so the comparison below checks that the rollback restored
  // every row count.
  const std::vector<std::string> alice_before = owner_rows(kAlice);

  const auto failed = store_.delete_account(kAlice);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), SyncStoreError::Kind::Database);
  EXPECT_NE(failed.error().message().find("injected failure"), std::string::npos);

  // The earlier deletes were rolled back with the transaction, and the bundle directories that had
  // been moved aside were moved back with their files intact.
  EXPECT_EQ(owner_rows(kAlice), alice_before);
  for (const std::string& uuid : {kAliceDeck1, kAliceDeck2}) {
    EXPECT_EQ(read_file(deck_directory(uuid) / "content-r1.bundle"), "bundle of " + uuid);
  }
  for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "bundles")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".delete-")) << entry.path();
  }
  // The account still exists, which confirms that nothing of the failed deletion was kept.
  EXPECT_TRUE(store_.account_exists(kAlice).value());
}

}  // namespace
}  // namespace feruna
