/*
 * Exports one account of a storage root. The existence check runs on the tool's own connection
 * outside any transaction. save_account_export then writes the destination from the snapshot that
 * read_sqlite_account_snapshot takes of the database and bundle tree.
 */
#include "admin/sqlite_export.h"

#include "admin/account_export.h"
#include "admin/admin_database.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/sqlite_account_snapshot.h"

namespace feruna {

Result<size_t, std::string> sqlite_export_account(const std::filesystem::path& root,
                                                  const std::string& identity,
                                                  const std::filesystem::path& destination) {
  FERUNA_TRY(auto db, open_current_database(root));
  auto known = sqlite_account_exists(db, identity);
  if (!known) return make_err(known.error().message());
  if (!known.value()) return make_err("no account with identity " + identity);
  // Only read: the tree's repairs are the server's.
  const BundleStore bundles(root);
  return save_account_export(destination, [&](AccountSnapshotReader& reader) {
    return read_sqlite_account_snapshot(db, bundles, identity, reader);
  });
}

}  // namespace feruna
