/*
 * Builds the shared state from its owned parts and reports store health, reaching the store only
 * through with_store so that a serialised store is checked under its lock.
 */
#include "sync/sync_state.h"

#include "sync/model/sync_service_error.h"

namespace feruna {

SyncState::SyncState(std::unique_ptr<SyncStore> store, SyncLimits limits,
                     PrivacyNoticeConfig privacy, std::shared_ptr<OAuthProvider> oauth_provider)
    : store_(std::move(store)),
      limits_(std::move(limits)),
      privacy_(std::move(privacy)),
      oauth_provider_(std::move(oauth_provider)) {}

std::optional<SyncServiceError> SyncState::health_problem() {
  std::optional<SyncServiceError> problem;
  const bool reached = with_store([&problem](SyncStore& store) {
    if (auto healthy = store.check_health(); !healthy) {
      problem =
          SyncServiceError::internal(healthy.error().public_message(), healthy.error().message());
    }
  });
  // False means a poisoned lock and no check ran, so the empty problem would otherwise read as
  // healthy.
  if (!reached) return SyncServiceError::state_unavailable();
  return problem;
}

}  // namespace feruna
