#include "sync/sync_state.h"

#include "sync/model/sync_service_error.h"

namespace feruna {

SyncState::SyncState(std::unique_ptr<SyncStore> store, SyncLimits limits,
                     PrivacyNoticeConfig privacy, std::shared_ptr<OAuthProvider> oauth_provider)
    : store_(std::move(store)),
      limits_(std::move(limits)),
      privacy_(std::move(privacy)),
      oauth_provider_(std::move(oauth_provider)) {}

std::string_view SyncState::store_name() const {
  switch (store_->kind()) {
    case StoreKind::Memory:
      return "memory";
    case StoreKind::Sqlite:
      return "sqlite";
  }
  return {};
}

std::optional<std::string> SyncState::health_problem() {
  std::optional<std::string> problem;
  const bool reached = with_store([&problem](SyncStore& store) {
    if (auto healthy = store.check_health(); !healthy) problem = healthy.error().message();
  });
  if (!reached) return SyncServiceError::state_unavailable().message();
  return problem;
}

}  // namespace feruna
