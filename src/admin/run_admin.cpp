/*
 * Turns a parsed feruna-sync-admin command line into a call on one of two stores and turns the
 * result into an exit status. run_admin parses the arguments and run_command answers help and
 * version itself. Every other command goes to the PostgreSQL branch when a database URL was given,
 * and to the storage-root branch otherwise. The print_ helpers each take a Result: an error
 * becomes an "error: {text}" line on standard error and kAdminExitProblem, and a value is printed
 * on standard output.
 */
#include "admin/run_admin.h"

#include <cstdio>
#include <filesystem>

#include "admin/account_export.h"
#include "admin/admin_command_line.h"
#include "admin/postgres_accounts.h"
#include "admin/postgres_check.h"
#include "admin/sqlite_accounts.h"
#include "admin/sqlite_export.h"
#include "admin/storage_backup.h"
#include "admin/storage_check.h"
#include "admin/storage_restore.h"
#include "admin/storage_status.h"
#include "base/build_info.h"
#include "base/open_file_limit.h"

namespace feruna {
namespace {

// Every failure after parsing ends here, so a failed operation and a found problem share
// kAdminExitProblem; only parse errors return kAdminExitUsage.
int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return kAdminExitProblem;
}

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

int print_status(Result<StorageStatus, std::string> status) {
  if (!status) return fail(status.error());
  print(storage_status_text(status.value()));
  return kAdminExitOk;
}

// Problems go to standard output one per line. Two problems print two lines and return
// kAdminExitProblem; only an empty list prints "no problems found" and returns kAdminExitOk.
int print_problems(Result<std::vector<std::string>, std::string> problems) {
  if (!problems) return fail(problems.error());
  for (const std::string& problem : problems.value()) print(problem + "\n");
  if (!problems->empty()) return kAdminExitProblem;
  print("no problems found\n");
  return kAdminExitOk;
}

int print_revoked(Result<uint64_t, std::string> revoked) {
  if (!revoked) return fail(revoked.error());
  print("revoked sessions: " + std::to_string(revoked.value()) + "\n");
  return kAdminExitOk;
}

int print_deleted(Result<AccountDeletion, std::string> deleted) {
  if (!deleted) return fail(deleted.error());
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

// The token alone on standard output, so that a script can take it; the rest goes to
// standard error.
std::optional<std::string> device_of(const AdminCommand& command) {
  // An empty device name counts as none given, so the store receives nullopt rather than an empty
  // name.
  if (command.device_name.empty()) return std::nullopt;
  return command.device_name;
}

// arguments[0] is the same identity the session was made for; the note and the device suffix go to
// standard error, so standard output holds nothing but the token.
int print_session(Result<std::string, std::string> token, const AdminCommand& command) {
  if (!token) return fail(token.error());
  print(token.value() + "\n");
  const std::string device =
      command.device_name.empty() ? "" : " (device " + command.device_name + ")";
  std::fprintf(stderr, "created a session for %s%s; revoke-sessions ends it\n",
               command.arguments[0].c_str(), device.c_str());
  return kAdminExitOk;
}

// Both branches call this, and the store is chosen again by whether database_url is empty;
// arguments[0] is the identity and arguments[1] the destination.
int run_export(const AdminCommand& command) {
  const std::string& identity = command.arguments[0];
  const std::filesystem::path destination = command.arguments[1];
  raise_open_file_limit();
  auto exported = command.database_url.empty()
                      ? sqlite_export_account(command.storage_root, identity, destination)
                      : pg_export_account(command.database_url, identity, destination);
  if (!exported) return fail(exported.error());
  print("exported decks: " + std::to_string(exported.value()) + "\n");
  return kAdminExitOk;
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

// Everything the PostgreSQL store keeps, bundles included, is in its database.
int run_postgres_command(const AdminCommand& command) {
  const std::string& url = command.database_url;
  const std::vector<std::string>& args = command.arguments;
  switch (command.kind) {
    case AdminCommandKind::Status:
      return print_status(read_postgres_status(url));
    case AdminCommandKind::Check:
      return print_problems(check_postgres_storage(url));
    case AdminCommandKind::RevokeSessions:
      return print_revoked(pg_revoke_sessions(url, args[0]));
    case AdminCommandKind::DeleteAccount:
      return print_deleted(pg_delete_account(url, args[0]));
    case AdminCommandKind::CreateSession:
      return print_session(pg_create_session(url, args[0], device_of(command)), command);
    case AdminCommandKind::ExportAccount:
      return run_export(command);
    // Backup and restore are refused here with the PostgreSQL commands that do the job, so both
    // return kAdminExitProblem.
    case AdminCommandKind::Backup:
      return fail(
          "a PostgreSQL store is backed up by PostgreSQL: pg_dump -Fc -Z0 DATABASE > FILE "
          "(consistent while servers run; -Z0 because the bundles are compressed already), "
          "restored with pg_restore into an empty database");
    case AdminCommandKind::Restore:
      return fail(
          "a PostgreSQL store is restored by PostgreSQL: pg_restore --dbname=DATABASE "
          "FILE into an empty database");
    // A kind with no branch, such as Help or Version, which run_command answers first, returns
    // kAdminExitUsage without a message.
    default:
      return kAdminExitUsage;
  }
}

int run_storage_root_command(const AdminCommand& command) {
  // arguments[0] is the identity for the account commands and the destination or source directory
  // for backup and restore.
  const std::filesystem::path root = command.storage_root;
  const std::vector<std::string>& args = command.arguments;
  switch (command.kind) {
    case AdminCommandKind::Status:
      return print_status(read_storage_status(root));
    case AdminCommandKind::Check:
      return print_problems(check_storage(root));
    case AdminCommandKind::RevokeSessions:
      return print_revoked(sqlite_revoke_sessions(root, args[0]));
    case AdminCommandKind::DeleteAccount:
      return print_deleted(sqlite_delete_account(root, args[0]));
    case AdminCommandKind::CreateSession:
      return print_session(sqlite_create_session(root, args[0], device_of(command)), command);
    case AdminCommandKind::ExportAccount:
      return run_export(command);
    case AdminCommandKind::Backup:
      return run_backup(root, args[0]);
    case AdminCommandKind::Restore:
      return run_restore(root, args[0]);
    default:
      return kAdminExitUsage;
  }
}

int run_command(const AdminCommand& command) {
  // Help and Version are answered before the store split and use neither a storage root nor a
  // database URL.
  if (command.kind == AdminCommandKind::Help) {
    print(std::string(kAdminUsageText));
    return kAdminExitOk;
  }
  if (command.kind == AdminCommandKind::Version) {
    print(version_line("feruna-sync-admin") + "\n");
    return kAdminExitOk;
  }
  // A non-empty database URL selects PostgreSQL even when a storage root is also set.
  return command.database_url.empty() ? run_storage_root_command(command)
                                      : run_postgres_command(command);
}

}  // namespace

// Only parse errors get the --help pointer; every other status comes from run_command.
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
