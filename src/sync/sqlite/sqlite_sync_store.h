#pragma once
// SqliteSyncStore: the persistent store. Metadata lives in the SQLite database of the
// storage root, each deck's bundle in one file of the bundle tree. The store holds only
// the root: every operation runs open_store (database plus repairs), works on that
// connection and closes it before returning. It takes no lock; writers are ordered by
// SQLite ("BEGIN IMMEDIATE", busy timeout 15 s), so any thread may call it at any time.

#include <filesystem>

#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/unix_time.h"
#include "sync/sqlite/sqlite_connection.h"
#include "sync/sqlite/storage_health.h"
#include "sync/sqlite/sync_database.h"
#include "sync/sync_store.h"

namespace feruna {

class SqliteSyncStore : public SyncStore {
 public:
  // `clock` dates login and session records and the bundle tree's files.
  explicit SqliteSyncStore(std::filesystem::path root, DatabaseOptions options = {},
                           UnixClock clock = unix_seconds_now);

  StoreTraits traits() const override { return {"sqlite", false}; }
  const std::filesystem::path& root() const { return bundles_.root(); }
  // check_storage_health of the root: reads only, never creates or repairs.
  Result<Unit, SyncStoreError> check_health() override {
    return check_storage_health(root(), &health_connections_);
  }

  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) override;
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override;
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string& deck_uuid) override;
  // Validates the bundle (its refusal is UploadRejected InvalidBundle or QuotaExceeded),
  // writes it to a temporary file, then in one "BEGIN IMMEDIATE" transaction applies the
  // ownership, reservation, revision and quota rules, installs the file and writes the
  // row. The file is written again inside the transaction when a deletion that committed
  // meanwhile took it away; a failed upload removes its file and a deck directory that
  // this left empty. Quota texts: "owner already has {count} deck(s), limit is {limit}", "owner
  // storage would be {total} bytes, limit is {limit} bytes", "server storage would be
  // {total} bytes, limit is {limit} bytes". After the commit the row is read back with a
  // fresh connection; a mismatch is InvalidMetadata "committed sync upload ... for {uuid}"
  // although the upload stays committed. A row that a later deletion or upload has changed
  // since is no mismatch, and then the other revisions' files are left to that operation.
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest request,
                                                    const SyncLimits& limits) override;
  // Reads the stored file and re-checks its recorded hash before the scope checks; an
  // edited file is the Input error "sync bundle hash mismatch: ...". A Shared download of a
  // study-history deck derives the content-only bundle again (failure: InvalidMetadata
  // "could not derive content-only bundle: {error}").
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string& deck_uuid, DownloadScope scope,
      const std::optional<std::string>& requester_identity) override;
  // Moves the deck directory aside, deletes the row, commits, then removes the tombstone;
  // once committed the deletion succeeds, and a tombstone that cannot be removed is left to
  // the repairs of later operations. The UUID stays reserved for the owner.
  Result<Unit, SyncStoreError> delete_deck(const std::string& deck_uuid,
                                           const std::string& requester_identity) override;
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>& owner_identity,
                                                   const SyncLimits& limits) override;
  Result<StoreCounts, SyncStoreError> count_records() override;

  // Account, login and session records; see AccountRepository, LoginRepository and
  // SessionRepository for the contracts. Every
  // read-then-write sequence runs in one "BEGIN IMMEDIATE" transaction.
  //
  // delete_account moves each of the owner's deck directories aside, then deletes the rows
  // and retires the reservations in one transaction; on failure the directories are put
  // back (a failed restore is logged and settled by the next open_store) and the first
  // failure returned. InvalidMetadata "invalid stored deck UUID during account deletion:
  // {value}". After the commit the tombstones are removed; a failed removal is returned
  // although the deletion is committed.
  Result<AccountDeletion, SyncStoreError> delete_account(
      const std::string& owner_identity) override;
  Result<bool, SyncStoreError> account_exists(const std::string& owner_identity) override;
  Result<PendingLogin, SyncStoreError> create_pending_login() override;
  Result<PendingLogin, SyncStoreError> start_pending_login(const PendingLoginBinding& binding,
                                                           const SyncLimits& limits) override;
  Result<std::optional<PendingLogin>, SyncStoreError> bind_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding) override;
  Result<std::optional<PendingLogin>, SyncStoreError> update_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding,
      const NoticeAcceptance& acceptance) override;
  Result<std::optional<PendingLogin>, SyncStoreError> take_pending_login(
      const std::string& login_token, const std::string& browser_nonce_digest) override;
  Result<Unit, SyncStoreError> record_login_start(const std::string& instance_url,
                                                  const std::string& client_key,
                                                  const SyncLimits& limits) override;
  Result<Unit, SyncStoreError> record_privacy_acceptance(const std::string& owner_identity,
                                                         const PendingLogin& login) override;
  Result<Unit, SyncStoreError> complete_login(const std::string& login_token,
                                              const std::string& owner_identity) override;
  Result<std::optional<std::string>, SyncStoreError> take_completed_login(
      const std::string& login_token) override;
  Result<CreatedSession, SyncStoreError> create_session(const std::string& owner_identity) override;
  Result<std::optional<std::string>, SyncStoreError> lookup_session(
      const std::string& bearer_token) override;
  Result<bool, SyncStoreError> revoke_session(const std::string& bearer_token) override;
  Result<uint64_t, SyncStoreError> revoke_owner_sessions(
      const std::string& owner_identity) override;

 private:
  Result<SqliteConnection, SyncStoreError> open_store() const;
  Result<std::optional<PendingLogin>, SyncStoreError> rebind_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding,
      const std::optional<NoticeAcceptance>& acceptance);
  Result<SqliteConnection, SyncStoreError> open_database() const;

  BundleStore bundles_;
  DatabaseOptions options_;
  UnixClock clock_;
  KeptHealthConnections health_connections_;
};

// The owner's decks' stored bytes, saturating at 2^64 - 1. InvalidMetadata "invalid deck
// UUID in database: {reason}" for a stored UUID that does not parse.
Result<uint64_t, SyncStoreError> owner_stored_bytes(SqliteConnection& db,
                                                    const BundleBlobStore& bundles,
                                                    const std::string& owner_identity);

// "SELECT COUNT(*) FROM decks WHERE owner_identity = ?1"; InvalidMetadata "owner deck count
// is out of range" for a negative count.
Result<uint64_t, SyncStoreError> owner_deck_count(SqliteConnection& db,
                                                  const std::string& owner_identity);

}  // namespace feruna
