#pragma once
// MemorySyncStore: the volatile store used without a storage root. Everything lives in
// ordered maps and is lost when the process ends.
//
// Not thread-safe: it asks for outside serialisation, so the SyncState reaches it only under
// its lock, one operation at a time.
// Differences from the persistent store: one revision counter numbers the accepted uploads
// of all decks; no quota limits uploads; bundles are validated with fixed limits and a
// refused bundle is kept with empty metadata; a derivation failure on a shared download is
// answered as NotFound.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sync/bundle/content_only_bundle.h"
#include "sync/deck_rules.h"
#include "sync/model/deck_metadata.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/unix_time.h"
#include "sync/sync_store.h"

namespace feruna {

class MemorySyncStore : public SyncStore {
 public:
  // `clock` is read for every timestamp and expiry sweep; a clock that throws unwinds out
  // of the operation, which the SyncState treats as poisoning its lock.
  explicit MemorySyncStore(UnixClock clock = unix_seconds_now);
  MemorySyncStore(const MemorySyncStore&) = delete;
  MemorySyncStore& operator=(const MemorySyncStore&) = delete;

  StoreTraits traits() const override { return {"memory", true}; }

  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) override;
  Result<std::vector<SizedDeck>, SyncStoreError> list_owner_sized_decks(
      const std::string& owner_identity) override;
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override;
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string& deck_uuid) override;
  // Its spool holds the whole body, read back into memory by upload_deck.
  Result<UploadSpool, SyncStoreError> open_upload_spool(const std::string& deck_uuid,
                                                        bool keeps_study_history) override;
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest request,
                                                    const SyncLimits& limits) override;
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string& deck_uuid, DownloadScope scope,
      const std::optional<std::string>& requester_identity) override;
  Result<Unit, SyncStoreError> delete_deck(const std::string& deck_uuid,
                                           const std::string& requester_identity) override;
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>& owner_identity,
                                                   const SyncLimits& limits) override;
  Result<StoreCounts, SyncStoreError> count_records() override;

  Result<AccountDeletion, SyncStoreError> delete_account(
      const std::string& owner_identity) override;
  Result<bool, SyncStoreError> account_exists(const std::string& owner_identity) override;
  // The bundles are handed over from memory, under the caller's serialisation.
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
  struct MemoryDeck {
    std::string owner_identity;
    DeckVisibility visibility = DeckVisibility::Private;
    std::string revision;
    // Never changed once stored (an upload puts new ones in their place) and shared, so that
    // a derived download or an export's copy keeps them alive without a copy of their bytes.
    // At least one is set.
    std::shared_ptr<const SyncBundle> content_bundle;
    std::shared_ptr<const SyncBundle> study_history_bundle;
    ContentOnlyDigest content_digest;
    std::optional<std::string> last_upload_device_name;
    DeckMetadata metadata;

    // The bundle kept: the study-history one when there is one.
    const std::shared_ptr<const SyncBundle>& kept_bundle() const {
      return study_history_bundle ? study_history_bundle : content_bundle;
    }
    uint64_t kept_bytes() const { return kept_bundle()->bytes().size(); }
  };
  struct MemorySession {
    std::string owner_identity;
    std::optional<std::string> device_name;
    int64_t created_at = 0;
    int64_t last_used_at = 0;
  };
  struct AccountPage {
    std::string owner_identity;
    int64_t expires_at = 0;
  };
  struct StartAttempt {
    std::string instance_url;
    std::string client_key;
    int64_t attempted_at = 0;
  };
  using AcceptanceKey = std::tuple<std::string, std::string, std::string>;

  static DeckRecord record_of(const std::string& deck_uuid, const MemoryDeck& deck);
  // What the deck rules judge: the deck's row and its UUID's reservation.
  std::optional<StoredDeckFacts> facts_of(const std::string& deck_uuid) const;
  UuidReservation reservation_of(const std::string& deck_uuid) const;
  // Removes expired pending logins and start attempts; returns the clock reading used.
  int64_t sweep_expired();

  UnixClock clock_;
  std::vector<StartAttempt> start_attempts_;  // arrival order
  uint64_t revision_counter_ = 0;
  std::map<std::string, MemoryDeck> decks_;
  std::map<std::string, std::optional<std::string>> deck_identity_owners_;
  std::map<std::string, MemorySession> sessions_;     // by token digest
  std::map<std::string, AccountPage> account_pages_;  // by cookie digest
  std::map<std::string, PendingLogin> pending_logins_;
  std::map<std::string, std::string> completed_logins_;  // login token -> owner
  std::map<AcceptanceKey, PrivacyAcceptance> privacy_acceptances_;
};

}  // namespace feruna
