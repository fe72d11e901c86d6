#include "sync/sync_state.h"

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

}  // namespace feruna
