#include "admin/run_admin.h"

#include <cstdio>
#include <filesystem>

#include "admin/account_export.h"
#include "admin/admin_command_line.h"
#include "admin/admin_database.h"
#include "admin/storage_backup.h"
#include "admin/storage_check.h"
#include "admin/storage_restore.h"
#include "admin/storage_status.h"
#include "base/build_info.h"
#include "server/storage_root_lock.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return kAdminExitProblem;
}

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

int run_status(const std::filesystem::path& root) {
  auto status = read_storage_status(root);
  if (!status) return fail(status.error());
  print(storage_status_text(status.value()));
  return kAdminExitOk;
}

int run_check(const std::filesystem::path& root) {
  auto problems = check_storage(root);
  if (!problems) return fail(problems.error());
  for (const std::string& problem : problems.value()) print(problem + "\n");
  if (!problems->empty()) return kAdminExitProblem;
  print("no problems found\n");
  return kAdminExitOk;
}

// The store's operations repair the bundle tree as they open it, and take another
// process's upload files and tombstones for the leftovers of a process that ended: they may
// run only while no server holds the root. A root without a database is refused first,
// so that a mistyped path does not become a new storage root.
Result<StorageRootLock, std::string> lock_for_store(const std::filesystem::path& root) {
  if (auto db = open_existing_database(root); !db) return make_err(std::move(db).error());
  return lock_storage_root(root.string(), "feruna-sync-admin");
}

// An identity that names no account is refused, so that a mistyped one does not pass
// for a finished operation.
Result<Unit, std::string> require_account(SqliteSyncStore& store, const std::string& identity) {
  auto exists = store.account_exists(identity);
  if (!exists) return make_err(exists.error().message());
  if (!exists.value()) return make_err("no account with identity " + identity);
  return Unit{};
}

int run_revoke_sessions(const std::filesystem::path& root, const std::string& identity) {
  auto lock = lock_for_store(root);
  if (!lock) return fail(lock.error());
  SqliteSyncStore store(root);
  if (auto known = require_account(store, identity); !known) return fail(known.error());
  auto revoked = store.revoke_owner_sessions(identity);
  if (!revoked) return fail(revoked.error().message());
  print("revoked sessions: " + std::to_string(revoked.value()) + "\n");
  return kAdminExitOk;
}

int run_delete_account(const std::filesystem::path& root, const std::string& identity) {
  auto lock = lock_for_store(root);
  if (!lock) return fail(lock.error());
  SqliteSyncStore store(root);
  if (auto known = require_account(store, identity); !known) return fail(known.error());
  auto deleted = store.delete_account(identity);
  if (!deleted) return fail(deleted.error().message());
  print("deleted decks: " + std::to_string(deleted->deleted_decks) +
        "\ndeleted sessions: " + std::to_string(deleted->deleted_sessions) + "\n");
  return kAdminExitOk;
}

// The intact decks on standard output, each damaged one on standard error.
int report_copy(const BundleCopySummary& summary) {
  print("decks: " + std::to_string(summary.decks) +
        "\nbundle bytes: " + std::to_string(summary.bundle_bytes) + "\n");
  for (const DamagedBundle& damaged : summary.damaged) {
    std::fprintf(stderr, "%s\n", damaged_bundle_text(damaged).c_str());
  }
  return summary.damaged.empty() ? kAdminExitOk : kAdminExitDamaged;
}

int run_backup(const std::filesystem::path& root, const std::filesystem::path& destination) {
  auto done = backup_storage(root, destination);
  if (!done) return fail(done.error());
  return report_copy(done.value());
}

int run_restore(const std::filesystem::path& root, const std::filesystem::path& source) {
  auto done = restore_storage(root, source);
  if (!done) return fail(done.error());
  return report_copy(done.value());
}

int run_export(const std::filesystem::path& root, const std::string& identity,
               const std::filesystem::path& destination) {
  auto lock = lock_for_store(root);
  if (!lock) return fail(lock.error());
  SqliteSyncStore store(root);
  if (auto known = require_account(store, identity); !known) return fail(known.error());
  auto exported = export_account(store, identity, destination);
  if (!exported) return fail(exported.error());
  print("exported decks: " + std::to_string(exported.value()) + "\n");
  return kAdminExitOk;
}

int run_command(const AdminCommand& command) {
  const std::filesystem::path root = command.storage_root;
  const std::vector<std::string>& args = command.arguments;
  switch (command.kind) {
    case AdminCommandKind::Help:
      print(std::string(kAdminUsageText));
      return kAdminExitOk;
    case AdminCommandKind::Version:
      print(version_line("feruna-sync-admin") + "\n");
      return kAdminExitOk;
    case AdminCommandKind::Status:
      return run_status(root);
    case AdminCommandKind::Check:
      return run_check(root);
    case AdminCommandKind::RevokeSessions:
      return run_revoke_sessions(root, args[0]);
    case AdminCommandKind::DeleteAccount:
      return run_delete_account(root, args[0]);
    case AdminCommandKind::Backup:
      return run_backup(root, args[0]);
    case AdminCommandKind::Restore:
      return run_restore(root, args[0]);
    case AdminCommandKind::ExportAccount:
      return run_export(root, args[0], args[1]);
  }
  return kAdminExitUsage;
}

}  // namespace

int run_admin(const std::vector<std::string>& arguments) {
  auto command = parse_admin_command_line(arguments);
  if (!command) {
    std::fprintf(stderr, "error: %s\nRun 'feruna-sync-admin --help' for usage.\n",
                 command.error().c_str());
    return kAdminExitUsage;
  }
  return run_command(command.value());
}

}  // namespace feruna
