#pragma once
// SqliteSyncStore: the persistent store. Metadata lives in the SQLite database of the
// storage root, each deck's bundle in one file of the bundle tree. open() opens, migrates
// and repairs the whole store once, as a server does at start-up while the storage-root
// lock keeps every other process away; until it has succeeded, each operation tries it
// first. Afterwards operations lease kept connections (write-ahead logging: readers run
// beside the one writer) and repair only the deck they touch, inside their transaction;
// what this process's own failed operations leave is settled by the next operation on the
// deck or by sweep(). Writers are ordered by SQLite ("BEGIN IMMEDIATE", busy timeout 15 s),
// so any thread may call the store at any time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/verified_bundle_hashes.h"
#include "sync/model/unix_time.h"
#include "sync/rederivation_report.h"
#include "sync/sqlite/connection_pool.h"
#include "sync/sqlite/leftover_registry.h"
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

  ~SqliteSyncStore() override;

  // The start-up: open_store (database created or migrated, the whole tree repaired), the
  // stored bytes of every deck recorded (stored_bytes.h), write-ahead logging switched on.
  // Idempotent once it has succeeded; a failure is returned and tried again by the next
  // operation.
  Result<Unit, SyncStoreError> open();
  // After open(): content hashes recorded by another derivation engine are derived again and
  // missing content lengths recorded (content_hash_rederivation.h). The start-up runs it once,
  // before anyone is answered.
  Result<RederivationCounts, SyncStoreError> rederive_content_hashes();
  // One round of the sweep, never on a request's path: the registered leftovers of every
  // deck, each under a short write transaction, then the tree's repair of open_store
  // (tombstones and deck directories, this process's young work left for the grace
  // period), outside any transaction. Failures are logged on standard error. Nothing
  // before open() has succeeded.
  void sweep();
  // Runs sweep() every `interval` on a thread of its own until the store is destroyed.
  void start_sweeping(std::chrono::seconds interval);

  StoreTraits traits() const override { return {"sqlite", false}; }
  const std::filesystem::path& root() const { return bundles_.root(); }
  // check_storage_health of the root: reads only, never creates or repairs.
  Result<Unit, SyncStoreError> check_health() override {
    return check_storage_health(root(), &health_connections_);
  }

  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) override;
  // The sizes from deck_bundle_sizes, read in the same transaction as the rows.
  Result<std::vector<SizedDeck>, SyncStoreError> list_owner_sized_decks(
      const std::string& owner_identity) override;
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override;
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string& deck_uuid) override;
  Result<Unit, SyncStoreError> check_declared_upload(const std::string& owner_identity,
                                                     uint64_t kept_bytes,
                                                     const SyncLimits& limits) override;
  // A temporary file of the deck's directory (BundleStore::create_temporary_bundle_file),
  // removed with the directory if that leaves it empty when the spool is discarded (or
  // registered as a leftover when it cannot be).
  Result<UploadSpool, SyncStoreError> open_upload_spool(const std::string& deck_uuid,
                                                        bool keeps_study_history) override;
  // Validates the bundle (its refusal is UploadRejected InvalidBundle or QuotaExceeded),
  // writes it to a temporary file (a spooled body is there already), then in one "BEGIN IMMEDIATE"
  // transaction applies the ownership, reservation, revision and quota rules (usage read from the
  // recorded stored bytes), installs the file and writes the row. The file is written again inside
  // the transaction when a deletion that committed meanwhile took it away; a failed upload removes
  // its file and a deck directory that this left empty. Quota texts: "owner already has {count}
  // deck(s), limit is {limit}", "owner storage would be {total} bytes, limit is {limit} bytes",
  // "server storage would be {total} bytes, limit is {limit} bytes". After the commit the row is
  // read back with a fresh connection; a mismatch is InvalidMetadata "committed sync upload ... for
  // {uuid}" although the upload stays committed. A row that a later deletion or upload has replaced
  // since (another revision, or another incarnation of the deck: bundle_file_names.h) is no
  // mismatch, and then the other revisions' files are left to that operation.
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest request,
                                                    const SyncLimits& limits) override;
  // Reads the stored file and re-checks its recorded hash before the scope checks; a row
  // replaced meanwhile is read again (NotFound once deleted), and an edited file is the Input
  // error "sync bundle hash mismatch: ...". A Shared download of a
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
  // read_sqlite_account_snapshot (sqlite_account_snapshot.h) on a leased connection.
  Result<Unit, SyncStoreError> read_account_snapshot(const std::string& owner_identity,
                                                     AccountSnapshotReader& reader) override;
  Result<PendingLogin, SyncStoreError> create_pending_login() override;
  Result<PendingLogin, SyncStoreError> start_pending_login(const PendingLoginBinding& binding,
                                                           const SyncLimits& limits) override;
  Result<std::optional<PendingLogin>, SyncStoreError> rebind_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding,
      const std::optional<NoticeAcceptance>& acceptance) override;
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
  Result<CreatedSession, SyncStoreError> create_session(
      const std::string& owner_identity, const std::optional<std::string>& device_name) override;
  Result<std::optional<std::string>, SyncStoreError> lookup_session(
      const std::string& bearer_token) override;
  Result<bool, SyncStoreError> revoke_session(const std::string& bearer_token) override;
  Result<uint64_t, SyncStoreError> revoke_owner_sessions(
      const std::string& owner_identity) override;
  Result<std::vector<SessionSummary>, SyncStoreError> list_owner_sessions(
      const std::string& owner_identity) override;
  Result<bool, SyncStoreError> revoke_owner_session(const std::string& owner_identity,
                                                    const std::string& session_id) override;
  Result<std::vector<PrivacyAcceptance>, SyncStoreError> privacy_acceptances(
      const std::string& owner_identity) override;
  Result<Unit, SyncStoreError> open_account_page(const std::string& cookie_digest,
                                                 const std::string& owner_identity) override;
  Result<std::optional<std::string>, SyncStoreError> account_page_owner(
      const std::string& cookie_digest) override;
  Result<Unit, SyncStoreError> close_account_page(const std::string& cookie_digest) override;

 private:
  // A kept connection, after open() has succeeded.
  Result<PooledConnection, SyncStoreError> connection();
  Result<SqliteConnection, SyncStoreError> open_connection() const;
  // Settles the deck's registered leftovers under a write transaction of its own; nothing
  // to do (and no transaction) when it has none.
  Result<Unit, SyncStoreError> settle_leftovers_of(const std::string& deck_uuid);
  void sweep_leftovers();

  BundleStore bundles_;
  DatabaseOptions options_;
  UnixClock clock_;
  KeptHealthConnections health_connections_;
  SqliteConnectionPool pool_;
  LeftoverRegistry leftovers_;
  VerifiedBundleHashes verified_hashes_;  // spares downloads the hash of unchanged files
  std::mutex open_mutex_;
  std::atomic<bool> opened_ = false;
  std::mutex sweep_mutex_;
  std::condition_variable_any sweep_wake_;
  std::jthread sweeper_;  // last: stopped and joined before the rest goes
};

// "SELECT COUNT(*) FROM decks WHERE owner_identity = ?1"; InvalidMetadata "owner deck count
// is out of range" for a negative count.
Result<uint64_t, SyncStoreError> owner_deck_count(SqliteConnection& db,
                                                  const std::string& owner_identity);

}  // namespace feruna
