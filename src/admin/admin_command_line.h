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
  CreateSession,
};

struct AdminCommand {
  AdminCommandKind kind = AdminCommandKind::Help;
  std::string storage_root;  // empty when database_url is given
  std::string database_url;  // the PostgreSQL store; empty for a storage root
  // The command's arguments in order (IDENTITY, DEST, SRC).
  std::vector<std::string> arguments;
  std::string device_name;  // create-session's --device, if given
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
// Otherwise exactly one of "--storage-root PATH" and "--database-url URL" (each also as
// "--option=VALUE") and a command with its argument count; "--device NAME" only with
// create-session, and only on one line. Errors (usage errors): "missing value for {option}",
// "unknown option: {argument}", "{option} given more than once", "give only one of
// --storage-root and --database-url", "missing --storage-root PATH or --database-url URL",
// "missing command", "unknown command: {command}", "{command} takes {count} argument(s):
// {names}", "--device is only for create-session", "--device must be one line of text".
Result<AdminCommand, std::string> parse_admin_command_line(const std::vector<std::string>& args);

}  // namespace feruna
