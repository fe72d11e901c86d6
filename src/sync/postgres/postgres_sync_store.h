#pragma once
// PostgresSyncStore: the store that several servers share. Everything the SQLite store keeps
// (rows and bundle bytes) lives in one PostgreSQL database; every operation leases a
// connection from a bounded pool and runs in its own transaction, so any thread of any
// server may call it at any time. Read-then-write sequences take transaction-scoped advisory
// locks (pg_transaction.h) in the order server usage, owner, deck, and logins, which orders
// them across servers as SQLite's single writer does within one.
//
// Answers and refusals are the SQLite store's (see sqlite_sync_store.h), except what comes
// from files: there is no bundle tree to repair or verify, an upload's row and bundle commit
// in one transaction, and the storage quotas count stored bundle bytes.

#include <cstddef>
#include <memory>
#include <string>

#include "sync/model/unix_time.h"
#include "sync/postgres/pg_connection_pool.h"
#include "sync/postgres/pg_health_probe.h"
#include "sync/postgres/pg_timeouts.h"
#include "sync/sync_store.h"

namespace feruna {

class PostgresSyncStore : public SyncStore {
 public:
  // Connects once to check the URL, creates or migrates the schema (pg_schema.h), re-derives
  // content hashes that another derivation engine recorded and records missing content
  // lengths (pg_content_hash_rederivation.h), and keeps
  // a pool of at most `pool_size` connections plus the health check's own, each waiting on
  // the database no longer than `timeouts` allow. Errors: PgConnection::connect's error and
  // migrate_postgres_schema's and the re-derivation's.
  static Result<std::unique_ptr<PostgresSyncStore>, SyncStoreError> open(
      const std::string& url, size_t pool_size, UnixClock clock = unix_seconds_now,
      PgTimeouts timeouts = {});

  // As open, for a tool beside running servers: the schema must be current already
  // (require_current_postgres_schema); nothing is created, migrated or re-derived.
  static Result<std::unique_ptr<PostgresSyncStore>, SyncStoreError> open_existing(
      const std::string& url, size_t pool_size, PgTimeouts timeouts = {});

  // PostgreSQL orders its own writers, across servers too.
  StoreTraits traits() const override { return {"postgresql", false}; }
  // Which database the store uses, without credentials (PgConnection::describe).
  const std::string& description() const { return description_; }
  // A round trip on the health check's own connection (PgHealthProbe), within a second.
  Result<Unit, SyncStoreError> check_health() override;

  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) override;
  // The sizes are the byte counts of the bundle rows, read with the decks.
  Result<std::vector<SizedDeck>, SyncStoreError> list_owner_sized_decks(
      const std::string& owner_identity) override;
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override;
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string& deck_uuid) override;
  // The storage rules (decide_storage_quotas) on one snapshot of today's usage.
  Result<Unit, SyncStoreError> check_declared_upload(const std::string& owner_identity,
                                                     uint64_t kept_bytes,
                                                     const SyncLimits& limits) override;
  // Validates before any database work; then in one transaction under the server-usage
  // (when a server limit is set), owner and deck locks applies the rules of
  // deck_rules.h and writes the row and the bundle.
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest request,
                                                    const SyncLimits& limits) override;
  // Row and bundle from one snapshot; the bundle's recorded hash is checked before the
  // scope, so a damaged deck fails for everybody ("sync bundle hash mismatch: ...").
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string& deck_uuid, DownloadScope scope,
      const std::optional<std::string>& requester_identity) override;
  // The session, the deck row and a bundle of at most kBundleRowsPerStatement rows in one
  // statement (pg_stored_deck.h); a larger bundle is left to the usual path.
  std::optional<DownloadedBundle> download_own_deck_at_once(const std::string& bearer_token,
                                                            const std::string& deck_uuid) override;
  // The session and its owner's decks in one statement (pg_session_decks.h).
  std::optional<std::vector<DeckRecord>> list_own_decks_at_once(
      const std::string& bearer_token) override;
  // The row and its bundle go in one transaction; the UUID stays reserved for the owner.
  Result<Unit, SyncStoreError> delete_deck(const std::string& deck_uuid,
                                           const std::string& requester_identity) override;
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>& owner_identity,
                                                   const SyncLimits& limits) override;
  Result<StoreCounts, SyncStoreError> count_records() override;

  Result<AccountDeletion, SyncStoreError> delete_account(
      const std::string& owner_identity) override;
  Result<bool, SyncStoreError> account_exists(const std::string& owner_identity) override;
  // One REPEATABLE READ, READ ONLY transaction holds while the reader gets everything.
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
  PostgresSyncStore(const std::string& url, size_t pool_size, UnixClock clock, PgTimeouts timeouts)
      : pool_(url, pool_size, timeouts), health_(url, timeouts), clock_(std::move(clock)) {}

  PgConnectionPool pool_;
  PgHealthProbe health_;
  UnixClock clock_;
  std::string description_;
};

}  // namespace feruna
