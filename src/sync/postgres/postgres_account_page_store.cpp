// What the account page reads and ends in the PostgreSQL store: the owner's sessions and
// privacy acceptances, the account's snapshot for its holder's copy, and the page's own
// sign-ins (a cookie digest, its owner and expiry).

#include "base/result.h"
#include "sync/model/auth_token.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/postgres/postgres_sync_store.h"
#include "sync/store_input.h"

namespace feruna {

namespace {

// Lists an owner's sessions oldest first, with the bearer_token digest as tie-break so equal
// creation times keep a fixed order. Each row shows a public id derived from the digest, never the
// digest itself, and a session never used reports its creation time as its last use.
Result<std::vector<SessionSummary>, SyncStoreError> select_owner_sessions(
    PgConnection& db, const std::string& owner_identity) {
  FERUNA_TRY(auto found, db.exec("SELECT bearer_token, device_name, created_at_unix_seconds, "
                                 "COALESCE(last_used_at_unix_seconds, created_at_unix_seconds) "
                                 "FROM auth_sessions WHERE owner_identity = $1 "
                                 "ORDER BY created_at_unix_seconds, bearer_token",
                                 {owner_identity}));
  std::vector<SessionSummary> sessions;
  for (int row = 0; row < found.rows(); ++row) {
    sessions.push_back({session_public_id(found.raw(row, 0)), found.optional_text(row, 1),
                        found.integer(row, 2), found.integer(row, 3)});
  }
  return sessions;
}

// Orders the owner's acceptances by time, then version and hash, for a stable listing; the owner
// field is filled from the argument rather than read back, and the last field is left empty.
Result<std::vector<PrivacyAcceptance>, SyncStoreError> select_privacy_acceptances(
    PgConnection& db, const std::string& owner_identity) {
  FERUNA_TRY(auto found, db.exec("SELECT notice_version, notice_hash, lawful_basis, "
                                 "accepted_at_unix_seconds FROM account_privacy_acceptances "
                                 "WHERE owner_identity = $1 ORDER BY accepted_at_unix_seconds, "
                                 "notice_version, notice_hash",
                                 {owner_identity}));
  std::vector<PrivacyAcceptance> acceptances;
  for (int row = 0; row < found.rows(); ++row) {
    acceptances.push_back({owner_identity, found.text(row, 0), found.text(row, 1),
                           found.text(row, 2), found.integer(row, 3), ""});
  }
  return acceptances;
}

// The kept bundles' sizes of `decks`, in their order.
Result<std::vector<uint64_t>, SyncStoreError> select_bundle_sizes(
    PgConnection& db, const std::vector<DeckRecord>& decks) {
  std::vector<uint64_t> sizes;
  // One query per deck, so index i of the result is the size of decks[i].
  for (const DeckRecord& deck : decks) {
    FERUNA_TRY(auto found, db.exec("SELECT byte_count FROM deck_bundles WHERE deck_uuid = $1",
                                   {deck.deck_uuid}));
    // A missing row and a negative byte_count are both refused as a missing bundle, which also
    // keeps the cast below from turning a negative count into a huge unsigned size.
    if (found.rows() == 0 || found.integer(0, 0) < 0) {
      return make_err(
          SyncStoreError::invalid_metadata("stored bundle of " + deck.deck_uuid + " is missing"));
    }
    sizes.push_back(static_cast<uint64_t>(found.integer(0, 0)));
  }
  return sizes;
}

// Reads the decks first because the bundle sizes are looked up for exactly those rows; run inside
// the snapshot transaction, all four reads see one snapshot.
Result<AccountRecords, SyncStoreError> select_account_records(PgConnection& db,
                                                              const std::string& owner) {
  AccountRecords records{owner, {}, {}, {}};
  FERUNA_TRY(auto decks,
             query_pg_decks(db, "FROM decks WHERE owner_identity = $1 ORDER BY deck_uuid", owner));
  records.decks = std::move(decks);
  FERUNA_TRY(auto sessions, select_owner_sessions(db, owner));
  records.sessions = std::move(sessions);
  FERUNA_TRY(auto acceptances, select_privacy_acceptances(db, owner));
  records.acceptances = std::move(acceptances);
  FERUNA_TRY(auto sizes, select_bundle_sizes(db, records.decks));
  records.bundle_bytes = std::move(sizes);
  return records;
}

}  // namespace

Result<std::vector<SessionSummary>, SyncStoreError> PostgresSyncStore::list_owner_sessions(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  return select_owner_sessions(*db, owner_identity);
}

Result<bool, SyncStoreError> PostgresSyncStore::revoke_owner_session(
    const std::string& owner_identity, const std::string& session_id) {
  FERUNA_TRY(auto db, pool_.acquire());
  // Only digests are stored, so the public id of each of the owner's sessions is recomputed until
  // one matches session_id.
  FERUNA_TRY(auto found, db->exec("SELECT bearer_token FROM auth_sessions "
                                  "WHERE owner_identity = $1",
                                  {owner_identity}));
  for (int row = 0; row < found.rows(); ++row) {
    if (session_public_id(found.raw(row, 0)) != session_id) continue;
    // The delete also matches the owner, and affected_rows is 0 when the row was already gone, so
    // the answer is then false, as when nothing matched.
    FERUNA_TRY(auto removed, db->exec("DELETE FROM auth_sessions WHERE bearer_token = $1 "
                                      "AND owner_identity = $2",
                                      {found.text(row, 0), owner_identity}));
    return removed.affected_rows() > 0;
  }
  return false;
}

Result<std::vector<PrivacyAcceptance>, SyncStoreError> PostgresSyncStore::privacy_acceptances(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  return select_privacy_acceptances(*db, owner_identity);
}

// The bundles are read a slice of rows at a time inside the snapshot's transaction.
Result<Unit, SyncStoreError> PostgresSyncStore::read_account_snapshot(
    const std::string& owner_identity, AccountSnapshotReader& reader) {
  FERUNA_TRY(auto db, pool_.acquire());
  // REPEATABLE READ, READ ONLY makes the records and every bundle streamed afterwards come from
  // one snapshot; any error from the reader rolls the transaction back and is returned.
  return pg_transaction<Unit>(
      *db, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
      [&](PgConnection& tx) -> Result<Unit, SyncStoreError> {
        FERUNA_TRY(auto records, select_account_records(tx, owner_identity));
        FERUNA_RETURN_IF_ERROR(reader.records(records));
        for (const DeckRecord& deck : records.decks) {
          // The bundle callback keeps a pointer to the transaction's connection, so the reader
          // must call it before bundle returns, while the transaction is still open.
          const SnapshotBundle bytes{
              "",
              [db = &tx,
               uuid = deck.deck_uuid](const BundleSliceSink& sink) -> Result<Unit, SyncStoreError> {
                FERUNA_RETURN_IF_ERROR(stream_pg_bundle(*db, uuid, sink));
                return Unit{};
              }};
          FERUNA_RETURN_IF_ERROR(reader.bundle(deck, bytes));
        }
        return Unit{};
      });
}

Result<Unit, SyncStoreError> PostgresSyncStore::open_account_page(
    const std::string& cookie_digest, const std::string& owner_identity) {
  // The owner is checked before a connection is taken, so bad input costs no database work.
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  // Expired sign-ins of every owner are swept on each open; an expiry equal to now already counts
  // as ended, matching the strict comparison in account_page_owner.
  FERUNA_RETURN_IF_ERROR(
      db->exec("DELETE FROM account_page_sessions WHERE expires_at_unix_seconds <= $1", {now}));
  FERUNA_RETURN_IF_ERROR(
      db->exec("INSERT INTO account_page_sessions (cookie_digest, "
               "owner_identity, expires_at_unix_seconds) VALUES ($1, $2, $3)",
               {cookie_digest, owner, now + kAccountPageLifetimeSeconds}));
  return Unit{};
}

Result<std::optional<std::string>, SyncStoreError> PostgresSyncStore::account_page_owner(
    const std::string& cookie_digest) {
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto found, db->exec("SELECT owner_identity FROM account_page_sessions "
                                  "WHERE cookie_digest = $1 AND expires_at_unix_seconds > $2",
                                  {cookie_digest, clock_()}));
  // An unknown, expired or closed cookie all give none.
  if (found.rows() == 0) return std::optional<std::string>();
  return std::optional<std::string>(found.text(0, 0));
}

Result<Unit, SyncStoreError> PostgresSyncStore::close_account_page(
    const std::string& cookie_digest) {
  FERUNA_TRY(auto db, pool_.acquire());
  // Closing an unknown or already expired cookie removes nothing and still succeeds.
  FERUNA_RETURN_IF_ERROR(
      db->exec("DELETE FROM account_page_sessions WHERE cookie_digest = $1", {cookie_digest}));
  return Unit{};
}

}  // namespace feruna
