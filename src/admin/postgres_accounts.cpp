/*
 * Runs the account commands on the PostgreSQL store. Each command opens the store with one
 * connection through open_account, which also refuses an identity that names no account. It then
 * runs one store operation and turns a SyncStoreError into its message. The unique_ptr owns the
 * store, which is released when the command returns.
 */
#include "admin/postgres_accounts.h"

#include <memory>

#include "admin/account_export.h"
#include "sync/postgres/postgres_sync_store.h"

namespace feruna {
namespace {

// One connection is all a command needs.
Result<std::unique_ptr<PostgresSyncStore>, std::string> open_account(const std::string& url,
                                                                     const std::string& identity) {
  auto store = PostgresSyncStore::open_existing(url, 1);
  if (!store) return make_err(store.error().message());
  auto exists = store.value()->account_exists(identity);
  if (!exists) return make_err(exists.error().message());
  // The check and the following operation are separate calls, so the refusal covers only an
  // account that is missing at this point.
  if (!exists.value()) return make_err("no account with identity " + identity);
  return std::move(store).value();
}

}  // namespace

Result<uint64_t, std::string> pg_revoke_sessions(const std::string& url,
                                                 const std::string& identity) {
  FERUNA_TRY(auto store, open_account(url, identity));
  auto revoked = store->revoke_owner_sessions(identity);
  if (!revoked) return make_err(revoked.error().message());
  return revoked.value();
}

Result<AccountDeletion, std::string> pg_delete_account(const std::string& url,
                                                       const std::string& identity) {
  FERUNA_TRY(auto store, open_account(url, identity));
  auto deleted = store->delete_account(identity);
  if (!deleted) return make_err(deleted.error().message());
  return deleted.value();
}

Result<std::string, std::string> pg_create_session(const std::string& url,
                                                   const std::string& identity,
                                                   const std::optional<std::string>& device_name) {
  FERUNA_TRY(auto store, open_account(url, identity));
  auto session = store->create_session(identity, device_name);
  if (!session) return make_err(session.error().message());
  // Only the bearer token is returned; the rest of the session record is dropped.
  return std::move(session->bearer_token);
}

Result<size_t, std::string> pg_export_account(const std::string& url, const std::string& identity,
                                              const std::filesystem::path& destination) {
  FERUNA_TRY(auto store, open_account(url, identity));
  // The callback runs inside save_account_export, while the store captured by reference is still
  // alive in this frame.
  return save_account_export(destination, [&](AccountSnapshotReader& reader) {
    return store->read_account_snapshot(identity, reader);
  });
}

}  // namespace feruna
