#pragma once
// SyncState: the one object every request handler shares. Built once at start-up and
// never replaced; the store, limits, privacy settings and OAuth provider never change.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sync/model/privacy_notice_config.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_service_error.h"
#include "sync/sync_store.h"

namespace feruna {

// Lives in sync_oauth; held here only through this declaration.
class OAuthProvider;

class SyncState {
 public:
  SyncState(std::unique_ptr<SyncStore> store, SyncLimits limits, PrivacyNoticeConfig privacy,
            std::shared_ptr<OAuthProvider> oauth_provider);
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  // The store's storage name, e.g. "memory" or "sqlite".
  std::string_view store_name() const { return store_->traits().storage_name; }
  // True when with_store reaches the store only under the state's lock.
  bool store_is_serialised() const { return store_->traits().needs_outside_serialisation; }
  const SyncLimits& limits() const { return limits_; }
  const PrivacyNoticeConfig& privacy() const { return privacy_; }
  const std::shared_ptr<OAuthProvider>& oauth_provider() const { return oauth_provider_; }

  // The store's check_health failure as Internal(public_message(), message()),
  // state_unavailable() for a poisoned store lock, or none when the store can work.
  std::optional<SyncServiceError> health_problem();

  // Set once the process has begun an orderly stop: health then answers 503 so that a
  // balancer moves away while the requests in flight finish.
  void begin_stopping() { stopping_.store(true, std::memory_order_relaxed); }
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Runs `operation` on the store. A store that needs outside serialisation (see
  // StoreTraits) is reached only under the state's lock; an exception escaping one of its
  // operations poisons the lock for good, and every later call (and that one) returns false
  // without touching the store. Any other store is called without a lock and always
  // returns true.
  template <typename Operation>
  bool with_store(Operation&& operation);

 private:
  std::unique_ptr<SyncStore> store_;
  SyncLimits limits_;
  PrivacyNoticeConfig privacy_;
  std::shared_ptr<OAuthProvider> oauth_provider_;
  std::mutex serial_lock_;
  bool poisoned_ = false;  // guarded by serial_lock_
  std::atomic<bool> stopping_{false};
};

template <typename Operation>
bool SyncState::with_store(Operation&& operation) {
  if (!store_->traits().needs_outside_serialisation) {
    operation(*store_);
    return true;
  }
  std::lock_guard<std::mutex> guard(serial_lock_);
  if (poisoned_) return false;
  try {
    operation(*store_);
  } catch (...) {
    poisoned_ = true;
    return false;
  }
  return true;
}

}  // namespace feruna
