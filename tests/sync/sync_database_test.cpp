/*
 * Checks open_database against the SQLite file it leaves on disk. A fresh root gets schema version
 * 11, with its tables, indexes and triggers, in a file of mode 0600. Each earlier version from 1
 * to 10 is migrated in place, keeping every row. Unsupported versions and a symlinked file are
 * refused, and the file is left untouched. RawDb reads and writes the file through the SQLite
 * library alone, so every check looks at what is stored rather than at what the code under test
 * reports. The trigger-kept byte total and row counts are driven by raw SQL, because the triggers
 * must follow any writer.
 */
#include "sync/sqlite/sync_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store_test_support.h"
#include "sync/model/auth_token.h"

namespace feruna {
namespace {

using feruna::testing::TempDir;

// A connection made directly with the SQLite library, independent of the code under test.
class RawDb {
 public:
  // sqlite3_open creates a missing file, which lets tests lay down an old layout before
  // open_database sees the root; any failure to open ends the test binary at once.
  explicit RawDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
  }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  ~RawDb() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    // ASSERT_EQ in a void helper returns from exec only; the calling test carries on, and later
    // checks report the fallout.
    ASSERT_EQ(code, SQLITE_OK) << text << " in " << sql;
  }
  // Returns false instead of asserting, for statements a constraint is expected to refuse.
  bool try_exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Every row of a query, each column as text ("NULL" for NULL), joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare is reported but leaves stmt null, so the loop is skipped and an empty
    // vector comes back; finalizing a null statement does nothing.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> out;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += "|";
        const auto* text = sqlite3_column_text(stmt, i);
        // sqlite3_column_text turns integers into decimal text, so 11 reads as "11". NULL gives a
        // null pointer and is written as the word NULL. An empty string leaves nothing between the
        // bars, as in "||".
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The single file open_database keeps under a root; tests use this name to plant fixtures and
// symlinks there.
std::filesystem::path database_path(const TempDir& root) {
  return root.path() / "feruna-sync.sqlite3";
}

// name|type|notnull|default|pk for every column, in order.
std::vector<std::string> columns(RawDb& db, const std::string& table) {
  // notnull is quoted because it is an SQL keyword. dflt_value is the default's SQL text, so an
  // empty-string default reads as ''. pk is the column's 1-based place in the primary key, or 0
  // outside it, as in account_privacy_acceptances' three-column key.
  return db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                 "')");
}

// The current decks columns in table order. The version-1 columns come first and later migrations
// append theirs, so SELECT * rows in the migration tests follow this order.
const std::vector<std::string> kDeckColumns = {
    "deck_uuid|TEXT|1|NULL|1",
    "owner_identity|TEXT|1|NULL|0",
    "visibility|TEXT|1|NULL|0",
    "revision|INTEGER|1|NULL|0",
    "content_bundle_hash|TEXT|1|NULL|0",
    "study_history_bundle_hash|TEXT|0|NULL|0",
    "last_upload_device_name|TEXT|0|NULL|0",
    "deck_title|TEXT|0|NULL|0",
    "deck_name|TEXT|0|NULL|0",
    "deck_card_count|INTEGER|0|NULL|0",
    "deck_audio_file_count|INTEGER|0|NULL|0",
    "deck_managed_audio_file_count|INTEGER|0|NULL|0",
    "deck_audio_formats|TEXT|1|''|0",
    "derivation_version|INTEGER|1|1|0",
    "bundle_incarnation|TEXT|0|NULL|0",
    "content_bundle_length|INTEGER|0|NULL|0",
};

// redirect_uri sits before expected_owner_identity here, while the version-3 table had it last;
// the version-3 test reads the rebuilt row with SELECT * in this order.
const std::vector<std::string> kPendingLoginColumns = {
    "login_token|TEXT|1|NULL|1",
    "instance_url|TEXT|1|NULL|0",
    "client_id|TEXT|1|NULL|0",
    "client_secret|TEXT|1|NULL|0",
    "redirect_uri|TEXT|1|NULL|0",
    "expected_owner_identity|TEXT|0|NULL|0",
    "created_at_unix_seconds|INTEGER|1|NULL|0",
    "accepted_notice_version|TEXT|0|NULL|0",
    "accepted_notice_hash|TEXT|0|NULL|0",
    "accepted_lawful_basis|TEXT|0|NULL|0",
    "accepted_at_unix_seconds|INTEGER|0|NULL|0",
    "browser_nonce_digest|TEXT|0|NULL|0",
};

// Asserts the whole schema-11 layout plus the invariants its triggers keep; each migration test
// ends here, so every path must converge on one layout.
void expect_current_layout(RawDb& db) {
  EXPECT_EQ(columns(db, "decks"), kDeckColumns);
  EXPECT_EQ(columns(db, "deck_identity_owners"),
            (std::vector<std::string>{"deck_uuid|TEXT|1|NULL|1", "owner_identity|TEXT|0|NULL|0"}));
  EXPECT_EQ(columns(db, "auth_sessions"),
            (std::vector<std::string>{"bearer_token|TEXT|1|NULL|1", "owner_identity|TEXT|1|NULL|0",
                                      "created_at_unix_seconds|INTEGER|1|NULL|0",
                                      "device_name|TEXT|0|NULL|0",
                                      "last_used_at_unix_seconds|INTEGER|0|NULL|0"}));
  EXPECT_EQ(columns(db, "account_page_sessions"),
            (std::vector<std::string>{"cookie_digest|TEXT|1|NULL|1", "owner_identity|TEXT|1|NULL|0",
                                      "expires_at_unix_seconds|INTEGER|1|NULL|0"}));
  EXPECT_EQ(columns(db, "oauth_pending_logins"), kPendingLoginColumns);
  EXPECT_EQ(columns(db, "account_privacy_acceptances"),
            (std::vector<std::string>{
                "owner_identity|TEXT|1|NULL|1", "notice_version|TEXT|1|NULL|2",
                "notice_hash|TEXT|1|NULL|3", "lawful_basis|TEXT|1|NULL|0",
                "accepted_at_unix_seconds|INTEGER|1|NULL|0", "login_token|TEXT|1|NULL|0"}));
  EXPECT_EQ(columns(db, "oauth_completed_logins"),
            (std::vector<std::string>{"login_token|TEXT|1|NULL|1", "owner_identity|TEXT|1|NULL|0",
                                      "completed_at_unix_seconds|INTEGER|1|NULL|0"}));
  EXPECT_EQ(columns(db, "oauth_start_attempts"),
            (std::vector<std::string>{"instance_url|TEXT|1|NULL|0", "client_key|TEXT|1|NULL|0",
                                      "attempted_at_unix_seconds|INTEGER|1|NULL|0"}));
  EXPECT_EQ(columns(db, "sync_schema_version"),
            (std::vector<std::string>{"version|INTEGER|0|NULL|1"}));
  // Named indexes with their columns, in name order.
  EXPECT_EQ(db.rows("SELECT m.name, m.tbl_name, group_concat(i.name, ',') FROM sqlite_master m, "
                    "pragma_index_info(m.name) i WHERE m.type = 'index' AND m.sql IS NOT NULL "
                    "GROUP BY m.name ORDER BY m.name"),
            (std::vector<std::string>{
                "idx_account_page_sessions_owner|account_page_sessions|owner_identity",
                "idx_auth_sessions_owner|auth_sessions|owner_identity",
                "idx_deck_identity_owners_owner|deck_identity_owners|owner_identity,deck_uuid",
                "idx_oauth_pending_logins_instance|oauth_pending_logins|instance_url",
                "idx_oauth_start_attempts_client|oauth_start_attempts|client_key,attempted_at_unix_"
                "seconds",
                "idx_oauth_start_attempts_instance|oauth_start_attempts|instance_url,attempted_at_"
                "unix_seconds",
                "idx_sync_decks_owner|decks|owner_identity,deck_uuid",
                "idx_sync_decks_visibility|decks|visibility,deck_uuid",
            }));
  // Exactly one version row holding 11; a second row or another value fails this equality.
  EXPECT_EQ(db.rows("SELECT version FROM sync_schema_version"), std::vector<std::string>{"11"});
  // oauth_applications is absent from this list, so the migration from version 3 must drop that
  // table.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"account_page_sessions", "account_privacy_acceptances",
                                      "auth_sessions", "deck_bundle_sizes", "deck_bundle_totals",
                                      "deck_identity_owners", "decks", "oauth_completed_logins",
                                      "oauth_pending_logins", "oauth_start_attempts",
                                      "sync_schema_version", "table_row_counts"}));
  EXPECT_EQ(columns(db, "deck_bundle_sizes"),
            (std::vector<std::string>{"deck_uuid|TEXT|1|NULL|1", "bytes|INTEGER|1|NULL|0"}));
  EXPECT_EQ(columns(db, "deck_bundle_totals"),
            (std::vector<std::string>{"id|INTEGER|0|NULL|1", "bytes|INTEGER|1|NULL|0"}));
  EXPECT_EQ(columns(db, "table_row_counts"),
            (std::vector<std::string>{"table_name|TEXT|1|NULL|1", "row_count|INTEGER|1|NULL|0"}));
  // Three triggers cover insert, update and delete of deck_bundle_sizes; the counted tables have
  // only insert and delete triggers, since an update changes no row count.
  EXPECT_EQ(db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY 1"),
            (std::vector<std::string>{"auth_sessions_counted_delete|auth_sessions",
                                      "auth_sessions_counted_insert|auth_sessions",
                                      "deck_bundle_sizes_delete|deck_bundle_sizes",
                                      "deck_bundle_sizes_insert|deck_bundle_sizes",
                                      "deck_bundle_sizes_update|deck_bundle_sizes",
                                      "decks_counted_delete|decks", "decks_counted_insert|decks"}));
  // The running total is one row, and it is the sum of the recorded sizes.
  EXPECT_EQ(db.rows("SELECT id FROM deck_bundle_totals"), std::vector<std::string>{"1"});
  // Rows are compared as text; COALESCE makes an empty sizes table sum to 0 rather than NULL,
  // matching the total of a fresh database.
  EXPECT_EQ(db.rows("SELECT bytes FROM deck_bundle_totals"),
            db.rows("SELECT COALESCE(SUM(bytes), 0) FROM deck_bundle_sizes"));
  // The kept row counts are the tables' own, one row each.
  EXPECT_EQ(db.rows("SELECT table_name, row_count FROM table_row_counts ORDER BY 1"),
            db.rows("SELECT 'auth_sessions', COUNT(*) FROM auth_sessions UNION ALL "
                    "SELECT 'decks', COUNT(*) FROM decks"));
}

TEST(OpenDatabase, FreshRootGetsTheCurrentLayoutInAPrivateFile) {
  TempDir root;
  const auto nested = root.path() / "a" / "b";
  // open_database creates the missing parent directories a and b beneath the temporary root.
  ASSERT_TRUE(open_database(nested).ok());
  struct stat info {};
  ASSERT_EQ(::stat((nested / "feruna-sync.sqlite3").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits, leaving only permission bits, which must be owner
  // read and write alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  RawDb db(nested / "feruna-sync.sqlite3");
  expect_current_layout(db);
  // The version table refuses a second row whether its value is lower or higher than 11.
  EXPECT_FALSE(db.try_exec("INSERT INTO sync_schema_version(version) VALUES (9)"));
  EXPECT_FALSE(db.try_exec("INSERT INTO sync_schema_version(version) VALUES (12)"));
  // A second open changes nothing.
  ASSERT_TRUE(open_database(nested).ok());
  // The RawDb connection opened before the second open_database still sees the same layout.
  expect_current_layout(db);
}

TEST(OpenDatabase, RefusesUnsupportedVersionsWithoutChangingTheDatabase) {
  // Two version rows, even when one is 11, a newer version, and 0 are each refused with the same
  // message.
  for (const char* versions : {"(10), (11)", "(12)", "(0)"}) {
    TempDir root;
    {
      RawDb db(database_path(root));
      db.exec(
          "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
          "INSERT INTO sync_schema_version VALUES " +
          std::string(versions) + ";");
    }
    auto opened = open_database(root.path());
    ASSERT_FALSE(opened.ok()) << versions;
    EXPECT_EQ(opened.error().message(),
              "invalid sync server metadata: unsupported sync server schema version");
    // Only the planted version table exists afterwards, so the refusal comes before any table is
    // created or altered.
    RawDb db(database_path(root));
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"sync_schema_version"});
  }
}

TEST(OpenDatabase, MigratesVersion1KeepingRowsAndBackfillingReservations) {
  TempDir root;
  {
    RawDb db(database_path(root));
    db.exec(
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
        "INSERT INTO sync_schema_version VALUES (1);"
        "CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL,"
        " visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL,"
        " study_history_bundle_hash TEXT, last_upload_device_name TEXT);"
        "INSERT INTO decks VALUES ('u1', 'acct:a@x.org', 'public', 3, 'sha256:c', NULL, 'phone');"
        "INSERT INTO decks VALUES ('u2', 'acct:b@x.org', 'private', 1, 'sha256:d', 'sha256:e', "
        "NULL);");
  }
  auto opened = open_database(root.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  RawDb db(database_path(root));
  expect_current_layout(db);
  // Each version-1 row gains the later columns: NULL for the five metadata columns, '' for
  // deck_audio_formats (nothing between the bars), 1 for derivation_version, then NULL for
  // bundle_incarnation and content_bundle_length.
  EXPECT_EQ(
      db.rows("SELECT * FROM decks ORDER BY deck_uuid"),
      (std::vector<std::string>{
          "u1|acct:a@x.org|public|3|sha256:c|NULL|phone|NULL|NULL|NULL|NULL|NULL||1|NULL|NULL",
          "u2|acct:b@x.org|private|1|sha256:d|sha256:e|NULL|NULL|NULL|NULL|NULL|NULL||1|NULL|"
          "NULL"}));
  // Version 1 had no reservations table; each deck's uuid and owner are copied into
  // deck_identity_owners.
  EXPECT_EQ(db.rows("SELECT * FROM deck_identity_owners ORDER BY deck_uuid"),
            (std::vector<std::string>{"u1|acct:a@x.org", "u2|acct:b@x.org"}));
}

TEST(OpenDatabase, MigratesVersion1WithoutDecksTable) {
  TempDir root;
  {
    RawDb db(database_path(root));
    db.exec(
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
        "INSERT INTO sync_schema_version VALUES (1);");
  }
  // With no decks table, the migration must create it rather than alter it, and still reach the
  // full layout.
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  expect_current_layout(db);
}

TEST(OpenDatabase, MigratesVersion2AddingMetadataColumns) {
  TempDir root;
  {
    RawDb db(database_path(root));
    db.exec(
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
        "INSERT INTO sync_schema_version VALUES (2);"
        "CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL,"
        " visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL,"
        " study_history_bundle_hash TEXT, last_upload_device_name TEXT);"
        "CREATE TABLE deck_identity_owners (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity "
        "TEXT);"
        "INSERT INTO deck_identity_owners VALUES ('u1', NULL);"
        "INSERT INTO decks VALUES ('u1', 'acct:a@x.org', 'unlisted', 2, 'sha256:c', NULL, NULL);");
  }
  // u1 already has a reservation row, so the backfill gives owners only to decks without one and
  // leaves this NULL owner alone.
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  expect_current_layout(db);
  EXPECT_EQ(
      db.rows("SELECT * FROM decks"),
      std::vector<std::string>{
          "u1|acct:a@x.org|unlisted|2|sha256:c|NULL|NULL|NULL|NULL|NULL|NULL|NULL||1|NULL|NULL"});
  // A retired reservation stays retired.
  EXPECT_EQ(db.rows("SELECT * FROM deck_identity_owners"), std::vector<std::string>{"u1|NULL"});
}

TEST(OpenDatabase, MigratesVersion3PendingLoginsAndDropsApplications) {
  TempDir root;
  {
    ASSERT_TRUE(open_database(root.path()).ok());  // lay down everything, then age it
    RawDb db(database_path(root));
    // Only the version table and the three login tables are replaced with version-3 shapes, and
    // oauth_applications is added. The migration must also recreate the dropped privacy and
    // completed-login tables, because expect_current_layout lists them.
    db.exec(
        "DROP TABLE sync_schema_version;"
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
        "INSERT INTO sync_schema_version VALUES (3);"
        "DROP TABLE oauth_pending_logins; DROP TABLE account_privacy_acceptances;"
        "DROP TABLE oauth_completed_logins;"
        "CREATE TABLE oauth_pending_logins (login_token TEXT PRIMARY KEY NOT NULL,"
        " instance_url TEXT NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL,"
        " created_at_unix_seconds INTEGER NOT NULL, expected_owner_identity TEXT);"
        "INSERT INTO oauth_pending_logins VALUES ('t1', 'https://x.org', 'id', 'secret', 7, "
        "'acct:a@x.org');"
        "CREATE TABLE oauth_applications (instance_url TEXT PRIMARY KEY);");
  }
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  expect_current_layout(db);
  // The rebuilt row keeps its values in the new column order. It takes the value
  // added_column_value names for redirect_uri, and its acceptance fields and browser_nonce_digest
  // are NULL.
  EXPECT_EQ(db.rows("SELECT * FROM oauth_pending_logins"),
            std::vector<std::string>{"t1|https://x.org|id|secret|urn:ietf:wg:oauth:2.0:oob|"
                                     "acct:a@x.org|7|NULL|NULL|NULL|NULL|NULL"});
}

// The previous release's layout: oauth_pending_logins without the browser nonce digest.
constexpr const char* kVersion4PendingLogins =
    "CREATE TABLE oauth_pending_logins (login_token TEXT PRIMARY KEY NOT NULL, "
    "instance_url TEXT NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL, "
    "redirect_uri TEXT NOT NULL, expected_owner_identity TEXT, "
    "created_at_unix_seconds INTEGER NOT NULL, accepted_notice_version TEXT, "
    "accepted_notice_hash TEXT, accepted_lawful_basis TEXT, accepted_at_unix_seconds INTEGER);"
    "CREATE INDEX idx_oauth_pending_logins_instance ON oauth_pending_logins(instance_url);";

TEST(OpenDatabase, MigratesVersion4AddingTheBrowserNonceDigest) {
  TempDir root;
  {
    ASSERT_TRUE(open_database(root.path()).ok());  // lay down everything, then age it
    RawDb db(database_path(root));
    // CHECK (version = 4) rejects an in-place update of the row to 11, so this open succeeds only
    // if the version table itself is replaced; the version-5, 6 and 7 tests plant the same kind of
    // check.
    db.exec(std::string("DROP TABLE sync_schema_version;"
                        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY "
                        "CHECK (version = 4));"
                        "INSERT INTO sync_schema_version VALUES (4);"
                        "DROP TABLE oauth_pending_logins;") +
            kVersion4PendingLogins +
            "INSERT INTO oauth_pending_logins VALUES ('t1', 'https://x.org', 'id', 'secret', "
            "'https://sync.example/auth/fedi/callback', NULL, 7, 'v1', 'sha256:n', 'consent', 7);"
            "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
            "content_bundle_hash) VALUES ('u1', 'acct:a@x.org', 'public', 1, 'sha256:c');");
  }
  auto opened = open_database(root.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  RawDb db(database_path(root));
  expect_current_layout(db);
  // The login bound before the upgrade belongs to no browser; nothing else changed.
  EXPECT_EQ(db.rows("SELECT * FROM oauth_pending_logins"),
            std::vector<std::string>{"t1|https://x.org|id|secret|https://sync.example/auth/fedi/"
                                     "callback|NULL|7|v1|sha256:n|consent|7|NULL"});
  // The deck inserted into the aged layout survives with its identity and owner.
  EXPECT_EQ(db.rows("SELECT deck_uuid, owner_identity FROM decks"),
            std::vector<std::string>{"u1|acct:a@x.org"});
}

// The version-3 migration already rebuilds the table with the digest before it sets version
// 4; an open that stopped there finds the column and only sets the version.
TEST(OpenDatabase, Version4WithTheDigestColumnOnlyMovesTheVersion) {
  TempDir root;
  {
    ASSERT_TRUE(open_database(root.path()).ok());
    RawDb db(database_path(root));
    // Every other table is already current; only the version row says 4.
    db.exec(
        "DROP TABLE sync_schema_version;"
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
        "INSERT INTO sync_schema_version VALUES (4);");
  }
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  expect_current_layout(db);
}

// Version 5 had no derivation_version: every row keeps its values, and the content hashes
// that the study-history rows hold are marked as recorded by derivation engine 1.
TEST(OpenDatabase, MigratesVersion5KeepingEveryDeckRow) {
  TempDir root;
  // u1 carries every metadata field and a study-history hash, while u2 has only its content hash
  // and empty formats. Neither row has the three columns added after version 5.
  const std::string row_values =
      "'u1', 'acct:a@x.org', 'public', 3, 'sha256:derived', 'sha256:study', 'phone', 'T', "
      "'D', 2, 1, 1, 'mp3'";
  const std::string content_row_values =
      "'u2', 'acct:b@x.org', 'private', 1, 'sha256:content', NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, ''";
  {
    ASSERT_TRUE(open_database(root.path()).ok());
    RawDb db(database_path(root));
    db.exec(
        "DROP TABLE sync_schema_version;"
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY CHECK (version = 5));"
        "INSERT INTO sync_schema_version VALUES (5);"
        "DROP TABLE decks;"
        "CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, "
        "visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL, "
        "study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, "
        "deck_name TEXT, deck_card_count INTEGER, deck_audio_file_count INTEGER, "
        "deck_managed_audio_file_count INTEGER, deck_audio_formats TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX idx_sync_decks_owner ON decks(owner_identity, deck_uuid);"
        "CREATE INDEX idx_sync_decks_visibility ON decks(visibility, deck_uuid);"
        "INSERT INTO decks VALUES (" +
        row_values + "); INSERT INTO decks VALUES (" + content_row_values + ");");
  }
  ::testing::internal::CaptureStderr();
  auto opened = open_database(root.path());
  // The operator's log names the migration; a second open has nothing to say.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "migrated the sync database from schema version 5 to 11\n");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_database(root.path()).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  RawDb db(database_path(root));
  expect_current_layout(db);
  // Both rows gain derivation_version 1 and NULL for bundle_incarnation and content_bundle_length;
  // the stored values are unchanged.
  EXPECT_EQ(
      db.rows("SELECT * FROM decks ORDER BY deck_uuid"),
      (std::vector<std::string>{
          "u1|acct:a@x.org|public|3|sha256:derived|sha256:study|phone|T|D|2|1|1|mp3|1|NULL|NULL",
          "u2|acct:b@x.org|private|1|sha256:content|NULL|NULL|NULL|NULL|NULL|NULL|NULL||1|"
          "NULL|NULL"}));
  // Decks without reservations gain one each, holding their owner.
  EXPECT_EQ(db.rows("SELECT deck_uuid, owner_identity FROM deck_identity_owners ORDER BY 1"),
            (std::vector<std::string>{"u1|acct:a@x.org", "u2|acct:b@x.org"}));
}

std::string read_fixture(const std::string& name) {
  // FERUNA_TESTDATA_DIR is a string-literal macro joined at compile time. A missing file leaves
  // the stream without content and returns "", which the caller asserts against.
  std::ifstream in(std::string(FERUNA_TESTDATA_DIR "/schema/") + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A column a migration adds holds this (as SQL's quote() writes it) in every row it kept.
std::string added_column_value(const std::string& column) {
  // Values as quote() writes them: the integer 1 bare, empty text as '', text in single quotes,
  // and NULL for any other added column.
  if (column == "derivation_version") return "1";
  if (column == "deck_audio_formats") return "''";
  if (column == "redirect_uri") return "'urn:ietf:wg:oauth:2.0:oob'";
  return "NULL";
}

// Every row of every table of the fixture, read before the migration, is found after it
// with the same values; added columns hold their defaults. Sessions stored with the plain
// token keep only its digest, decks without a reservation gain one, and version 3's
// applications table is gone.
void expect_fixture_rows_kept(RawDb& before, RawDb& after) {
  // sync_schema_version changes value and oauth_applications is dropped, so neither can be
  // compared row for row.
  for (const std::string& table :
       before.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                   "('sync_schema_version', 'oauth_applications') ORDER BY name")) {
    // Only the columns the fixture had are selected, so columns the migration adds stay out of
    // this comparison and are checked separately below.
    const auto names = before.rows("SELECT name FROM pragma_table_info('" + table + "')");
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    // Ordering by every selected column gives both databases the same row order; for a table with
    // columns a and b the query reads SELECT a, b FROM t ORDER BY a, b.
    const std::string query = "SELECT " + list + " FROM " + table + " ORDER BY " + list;
    std::vector<std::string> expected = before.rows(query);
    // An empty table would make the comparison vacuous, so each fixture table must hold rows.
    ASSERT_FALSE(expected.empty()) << table;
    if (table == "auth_sessions") {
      for (std::string& row : expected) {
        // bearer_token is the first field. A token that does not start with lowercase "sha256:" is
        // replaced by its digest, and the rows are then re-sorted because the digest changes their
        // order.
        const std::string token = row.substr(0, row.find('|'));
        if (token.rfind("sha256:", 0) != 0) row.replace(0, token.size(), token_digest(token));
      }
      std::sort(expected.begin(), expected.end());
    }
    if (table == "deck_identity_owners") {
      // A deck without a reservation gets its owner's.
      for (std::string& row :
           before.rows("SELECT deck_uuid, owner_identity FROM decks WHERE deck_uuid NOT IN "
                       "(SELECT deck_uuid FROM deck_identity_owners)")) {
        expected.push_back(std::move(row));
      }
      // std::sort on the joined text stands in for the query's ORDER BY deck_uuid, owner_identity
      // once the backfilled rows are appended.
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(after.rows(query), expected) << table;
    // Any column the migrated table has beyond these must hold one distinct value, its default,
    // across all kept rows.
    const std::set<std::string> kept(names.begin(), names.end());
    for (const std::string& column :
         after.rows("SELECT name FROM pragma_table_info('" + table + "')")) {
      if (kept.count(column) != 0) continue;
      EXPECT_EQ(after.rows("SELECT DISTINCT quote(" + column + ") FROM " + table),
                std::vector<std::string>{added_column_value(column)})
          << table << "." << column;
    }
  }
}

// Fixtures of every earlier layout, as SQL text (tests/data/schema), with rows in each of
// their tables: the migration keeps every row and every value.
TEST(OpenDatabase, EveryEarlierSchemaFixtureKeepsEveryRow) {
  // Each version from 1 to 10 has its own fixture, read from sqlite-v1.sql through sqlite-v10.sql.
  for (int version = 1; version <= 10; ++version) {
    SCOPED_TRACE("schema version " + std::to_string(version));
    const std::string fixture = read_fixture("sqlite-v" + std::to_string(version) + ".sql");
    ASSERT_FALSE(fixture.empty());
    TempDir root;
    // A second root holds an unmigrated copy of the fixture to read the "before" rows from,
    // because the migration rewrites the first copy in place.
    TempDir reference;
    RawDb before(reference.path() / "before.sqlite3");
    before.exec(fixture);
    // The temporary RawDb closes at the end of this statement, so no other connection holds the
    // file when open_database runs.
    RawDb(database_path(root)).exec(fixture);
    ::testing::internal::CaptureStderr();
    auto opened = open_database(root.path());
    // One stderr line names the fixture's version and 11.
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "migrated the sync database from schema version " + std::to_string(version) + " to 11\n");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    RawDb after(database_path(root));
    expect_current_layout(after);
    expect_fixture_rows_kept(before, after);
    // Only fixtures from version 8 on are checked against this fixed byte total.
    if (version >= 8) {
      EXPECT_EQ(after.rows("SELECT bytes FROM deck_bundle_totals"),
                std::vector<std::string>{"5316282180"});
    }
  }
}

// Whoever writes the sizes (the store, or the admin tool beside it), the total follows in the
// same statement, rolled back with it too.
TEST(OpenDatabase, RunningTotalFollowsEveryChangeOfTheSizes) {
  TempDir root;
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  // Reads the single totals row; at(0) throws if the row is missing.
  const auto total = [&db] { return db.rows("SELECT bytes FROM deck_bundle_totals").at(0); };
  struct Step {
    const char* sql;
    const char* total;
  };
  // Totals traced: 100 + 20 + 3 = 123. The upsert swaps u1's 100 for 40, giving 63. u2 gains 1000,
  // giving 1063. Deleting u1 and u3 removes 40 + 3, giving 1020. The rolled-back insert leaves
  // 1020. Deleting the rest gives 0.
  const Step steps[] = {
      {"INSERT INTO deck_bundle_sizes VALUES ('u1', 100), ('u2', 20), ('u3', 3)", "123"},
      {"INSERT INTO deck_bundle_sizes VALUES ('u1', 40) "
       "ON CONFLICT (deck_uuid) DO UPDATE SET bytes = excluded.bytes",
       "63"},
      {"UPDATE deck_bundle_sizes SET bytes = bytes + 1000 WHERE deck_uuid = 'u2'", "1063"},
      {"DELETE FROM deck_bundle_sizes WHERE deck_uuid IN ('u1', 'u3')", "1020"},
      {"BEGIN; INSERT INTO deck_bundle_sizes VALUES ('u4', 5); ROLLBACK", "1020"},
      {"DELETE FROM deck_bundle_sizes", "0"},
  };
  for (const Step& step : steps) {
    db.exec(step.sql);
    EXPECT_EQ(total(), step.total) << step.sql;
  }
}

// The kept row counts follow every insertion and deletion of decks and sessions, whoever
// writes them, and nothing else: an upsert that updates, an ignored duplicate, a rollback.
TEST(OpenDatabase, KeptRowCountsFollowEveryInsertionAndDeletion) {
  TempDir root;
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  // Ordering by table_name descending puts decks before auth_sessions, so the string reads the
  // decks count, then the sessions count.
  const auto counts = [&db] {
    return db
        .rows(
            "SELECT group_concat(row_count, ' ') FROM "
            "(SELECT row_count FROM table_row_counts ORDER BY table_name DESC)")
        .at(0);
  };
  const std::string deck =
      "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
      "content_bundle_hash) VALUES ";
  const std::string session =
      "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) VALUES ";
  struct Step {
    std::string sql;
    const char* counts;  // decks, sessions
  };
  // The upsert finds d1 and updates it, INSERT OR IGNORE skips the duplicate t1, and renaming t1
  // to t9 is an update, so none of them changes a count. Deleting owner a then removes t9 and t2,
  // leaving t3: 3 - 2 = 1.
  const Step steps[] = {
      {deck + "('d1', 'a', 'public', 1, 'h'), ('d2', 'a', 'public', 1, 'h')", "2 0"},
      {session + "('t1', 'a', 1), ('t2', 'a', 1), ('t3', 'b', 1)", "2 3"},
      {deck + "('d1', 'a', 'private', 2, 'h') ON CONFLICT (deck_uuid) DO UPDATE SET "
              "revision = excluded.revision",
       "2 3"},
      {"INSERT OR IGNORE INTO auth_sessions VALUES ('t1', 'a', 1, NULL, NULL)", "2 3"},
      {"UPDATE auth_sessions SET bearer_token = 't9' WHERE bearer_token = 't1'", "2 3"},
      {"DELETE FROM auth_sessions WHERE owner_identity = 'a'", "2 1"},
      {"BEGIN; " + deck + "('d3', 'b', 'public', 1, 'h'); ROLLBACK", "2 1"},
      {"DELETE FROM decks", "0 1"},
  };
  for (const Step& step : steps) {
    db.exec(step.sql);
    EXPECT_EQ(counts(), step.counts) << step.sql;
  }
}

// Version 6 had no bundle_incarnation: every row keeps its values and has none, so its
// bundle files keep the names they were written with.
TEST(OpenDatabase, MigratesVersion6KeepingEveryDeckRowWithoutIncarnation) {
  TempDir root;
  {
    ASSERT_TRUE(open_database(root.path()).ok());
    RawDb db(database_path(root));
    // The aged row holds derivation_version 2 rather than the default, and the expected row after
    // the migration still has 2.
    db.exec(
        "DROP TABLE sync_schema_version;"
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY CHECK (version = 6));"
        "INSERT INTO sync_schema_version VALUES (6);"
        "DROP TABLE decks;"
        "CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, "
        "visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL, "
        "study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, "
        "deck_name TEXT, deck_card_count INTEGER, deck_audio_file_count INTEGER, "
        "deck_managed_audio_file_count INTEGER, deck_audio_formats TEXT NOT NULL DEFAULT '', "
        "derivation_version INTEGER NOT NULL DEFAULT 1);"
        "CREATE INDEX idx_sync_decks_owner ON decks(owner_identity, deck_uuid);"
        "CREATE INDEX idx_sync_decks_visibility ON decks(visibility, deck_uuid);"
        "INSERT INTO decks VALUES ('u1', 'acct:a@x.org', 'public', 3, 'sha256:derived', "
        "'sha256:study', 'phone', 'T', 'D', 2, 1, 1, 'mp3', 2);");
  }
  ::testing::internal::CaptureStderr();
  auto opened = open_database(root.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "migrated the sync database from schema version 6 to 11\n");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  RawDb db(database_path(root));
  expect_current_layout(db);
  // Only bundle_incarnation and content_bundle_length are appended, both NULL.
  EXPECT_EQ(
      db.rows("SELECT * FROM decks"),
      std::vector<std::string>{
          "u1|acct:a@x.org|public|3|sha256:derived|sha256:study|phone|T|D|2|1|1|mp3|2|NULL|NULL"});
}

// Version 7 had neither a session's device and last use nor the account page's sign-ins:
// sessions keep their rows, with neither recorded yet.
TEST(OpenDatabase, MigratesVersion7KeepingEverySession) {
  TempDir root;
  {
    ASSERT_TRUE(open_database(root.path()).ok());
    RawDb db(database_path(root));
    // account_page_sessions is dropped and auth_sessions is rebuilt with its three version-7
    // columns; the stored token already carries the sha256: prefix.
    db.exec(
        "DROP TABLE sync_schema_version;"
        "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY CHECK (version = 7));"
        "INSERT INTO sync_schema_version VALUES (7);"
        "DROP TABLE account_page_sessions;"
        "DROP TABLE auth_sessions;"
        "CREATE TABLE auth_sessions (bearer_token TEXT PRIMARY KEY NOT NULL, "
        "owner_identity TEXT NOT NULL, created_at_unix_seconds INTEGER NOT NULL);"
        "CREATE INDEX idx_auth_sessions_owner ON auth_sessions(owner_identity);"
        "INSERT INTO auth_sessions VALUES ('sha256:s1', 'acct:a@x.org', 7);");
  }
  ::testing::internal::CaptureStderr();
  auto opened = open_database(root.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "migrated the sync database from schema version 7 to 11\n");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  RawDb db(database_path(root));
  expect_current_layout(db);
  // device_name and last_used_at_unix_seconds come back NULL, and account_page_sessions exists but
  // is empty.
  EXPECT_EQ(db.rows("SELECT * FROM auth_sessions"),
            std::vector<std::string>{"sha256:s1|acct:a@x.org|7|NULL|NULL"});
  EXPECT_EQ(db.rows("SELECT * FROM account_page_sessions"), std::vector<std::string>{});
}

TEST(OpenDatabase, ConvertsPlainSessionTokensToDigests) {
  TempDir root;
  // The layout is already current, so the second open converts tokens without any migration.
  ASSERT_TRUE(open_database(root.path()).ok());
  const std::string digest = token_digest("feruna_plain");
  {
    RawDb db(database_path(root));
    // 'SHA256:kept', whose prefix is in capitals, is left as it stands, while 'feruna_plain' is
    // replaced by token_digest of itself.
    db.exec(
        "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) "
        "VALUES ('feruna_plain', 'acct:a@x.org', 1), ('SHA256:kept', 'acct:b@x.org', 2);");
  }
  ASSERT_TRUE(open_database(root.path()).ok());
  RawDb db(database_path(root));
  EXPECT_EQ(db.rows("SELECT bearer_token, owner_identity FROM auth_sessions ORDER BY "
                    "created_at_unix_seconds"),
            (std::vector<std::string>{digest + "|acct:a@x.org", "SHA256:kept|acct:b@x.org"}));
}

TEST(OpenDatabase, RefusesADatabasePathThatIsASymlink) {
  TempDir root;
  // write_file creates the link's target, so the refusal cannot come from a dangling link.
  feruna::testing::write_file(root.path() / "real.sqlite3", "");
  std::filesystem::create_symlink(root.path() / "real.sqlite3", database_path(root));
  auto opened = open_database(root.path());
  ASSERT_FALSE(opened.ok());
  // The message ends with the full path of the database file.
  EXPECT_EQ(opened.error().message(),
            "invalid sync server metadata: sync server storage file must not be a symlink: " +
                database_path(root).string());
}

}  // namespace
}  // namespace feruna
