#pragma once
// SyncState: the one object every request handler shares. Built once at start-up and
// never replaced; the store, limits, privacy settings and OAuth provider never change.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sync/model/privacy_notice_config.h"
#include "sync/model/sync_limits.h"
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

  // "memory" or "sqlite".
  std::string_view store_name() const;
  const SyncLimits& limits() const { return limits_; }
  const PrivacyNoticeConfig& privacy() const { return privacy_; }
  const std::shared_ptr<OAuthProvider>& oauth_provider() const { return oauth_provider_; }

  // The store's check_health failure as its message, "sync state is unavailable" for a
  // poisoned memory store, or none when the store can work.
  std::optional<std::string> health_problem();

  // Runs `operation` on the store. A memory store is reached only under the state's lock;
  // an exception escaping a memory operation poisons the lock for good, and every later
  // memory call (and that one) returns false without touching the store. The persistent
  // store is called without a lock and always returns true.
  template <typename Operation>
  bool with_store(Operation&& operation);

 private:
  std::unique_ptr<SyncStore> store_;
  SyncLimits limits_;
  PrivacyNoticeConfig privacy_;
  std::shared_ptr<OAuthProvider> oauth_provider_;
  std::mutex memory_lock_;
  bool poisoned_ = false;  // guarded by memory_lock_
};

template <typename Operation>
bool SyncState::with_store(Operation&& operation) {
  if (store_->kind() == StoreKind::Sqlite) {
    operation(*store_);
    return true;
  }
  std::lock_guard<std::mutex> guard(memory_lock_);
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
