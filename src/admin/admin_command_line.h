#pragma once
// The command line of feruna-sync-admin: the store option, one command and its arguments.

#include <string>
#include <vector>

#include "base/result.h"

namespace feruna {

enum class AdminCommandKind {
  Help,
  Version,
  Status,
  Check,
  RevokeSessions,
  DeleteAccount,
  Backup,
  Restore,
  ExportAccount,
};

struct AdminCommand {
  AdminCommandKind kind = AdminCommandKind::Help;
  std::string storage_root;
  // The command's arguments in order (IDENTITY, DEST, SRC).
  std::vector<std::string> arguments;
};

// The text printed by --help, ending in a newline; it documents the exit statuses.
extern const std::string_view kAdminUsageText;

// Exit statuses of the tool.
inline constexpr int kAdminExitOk = 0;
inline constexpr int kAdminExitProblem = 1;
inline constexpr int kAdminExitUsage = 2;
// backup or restore finished, but named decks' bundle files were missing, unreadable or
// did not match their hash.
inline constexpr int kAdminExitDamaged = 3;

// "--help" or "-h" anywhere gives Help; otherwise "--version" anywhere gives Version.
// Otherwise exactly one "--storage-root PATH" (or "--storage-root=PATH") and a command with
// its argument count. Errors (usage errors):
// "--database-url is not supported by this build; use --storage-root PATH",
// "missing value for {option}", "unknown option: {argument}",
// "--storage-root given more than once", "missing --storage-root PATH", "missing command",
// "unknown command: {command}", "{command} takes {count} argument(s): {names}".
Result<AdminCommand, std::string> parse_admin_command_line(const std::vector<std::string>& args);

}  // namespace feruna
