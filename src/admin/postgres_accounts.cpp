#include "admin/postgres_accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "admin/postgres_check.h"
#include "admin/stored_bundle.h"
#include "base/system_error_text.h"
#include "sync/model/bundle_hasher.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_transaction.h"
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
  if (!exists.value()) return make_err("no account with identity " + identity);
  return std::move(store).value();
}

Result<Unit, SyncStoreError> write_all(int fd, std::string_view bytes,
                                       const std::filesystem::path& directory) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      return make_err(
          SyncStoreError::io_errno("could not write export spool file", directory, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return Unit{};
}

Result<ExportedBundle, SyncStoreError> spool_bundle(PgConnection& tx, DeckRecord deck,
                                                    const std::filesystem::path& directory) {
  UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return make_err(
        SyncStoreError::io_errno("could not write export spool file", directory, errno));
  }
  BundleHasher hasher;
  FERUNA_RETURN_IF_ERROR(stream_pg_bundle(
      tx, deck.deck_uuid, [&](std::string_view slice) -> Result<Unit, SyncStoreError> {
        hasher.update(slice);
        return write_all(file.get(), slice, directory);
      }));
  const std::string recorded = stored_bundle(deck).recorded_hash;
  const std::string actual = hasher.finish();
  if (actual != recorded) {
    return make_err(SyncStoreError::invalid_metadata("bundle hash mismatch for deck " +
                                                     deck.deck_uuid + ": recorded " + recorded +
                                                     ", actual " + actual));
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) {
    return make_err(
        SyncStoreError::io_errno("could not write export spool file", directory, errno));
  }
  return ExportedBundle{std::move(deck), std::move(file)};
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
  return std::move(session->bearer_token);
}

Result<std::vector<ExportedBundle>, std::string> pg_export_bundles(
    const std::string& url, const std::string& identity,
    const std::filesystem::path& spool_directory) {
  FERUNA_TRY(auto store, open_account(url, identity));
  FERUNA_TRY(auto db, connect_postgres_store(url));
  auto bundles = pg_transaction<std::vector<ExportedBundle>>(
      db, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
      [&](PgConnection& tx) -> Result<std::vector<ExportedBundle>, SyncStoreError> {
        FERUNA_TRY(auto decks,
                   query_pg_decks(tx, "FROM decks WHERE owner_identity = $1 ORDER BY deck_uuid",
                                  identity));
        std::vector<ExportedBundle> spooled;
        for (DeckRecord& deck : decks) {
          FERUNA_TRY(auto bundle, spool_bundle(tx, std::move(deck), spool_directory));
          spooled.push_back(std::move(bundle));
        }
        return spooled;
      });
  if (!bundles) return make_err(bundles.error().message());
  return std::move(bundles).value();
}

}  // namespace feruna
