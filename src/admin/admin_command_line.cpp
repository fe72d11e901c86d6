#include "admin/admin_command_line.h"

#include <optional>
#include <string_view>

namespace feruna {

const std::string_view kAdminUsageText =
    "Usage: feruna-sync-admin (--storage-root PATH | --database-url URL) COMMAND [ARGS]\n"
    "       feruna-sync-admin --version\n"
    "\n"
    "Operator tasks on the storage of feruna-sync-server, outside its HTTP interface.\n"
    "Give the same storage root as the server. --database-url is reserved for a\n"
    "database server store, which this build does not support.\n"
    "\n"
    "Commands:\n"
    "  status                        accounts, decks, sessions, bytes stored, schema version\n"
    "  check                         every deck's bundle file present with its recorded hash,\n"
    "                                database integrity, stray files; one line per problem\n"
    "  revoke-sessions IDENTITY      end every session of the account\n"
    "  delete-account IDENTITY       delete the account, its decks and sessions; its deck\n"
    "                                UUIDs stay retired, as with the account holder's deletion\n"
    "  backup DEST                   a consistent copy into DEST (absent or empty): the\n"
    "                                database, then the bundle file of each deck in it;\n"
    "                                damaged bundle files are named and the rest copied\n"
    "  restore SRC                   copy a backup into the storage root, which must be\n"
    "                                absent or empty and not in use by a server; damaged\n"
    "                                bundle files are named and the rest copied\n"
    "  export-account IDENTITY DEST  one ZIP archive at DEST (must not exist) of the account's\n"
    "                                deck bundles and their metadata as account.json\n"
    "\n"
    "status, check and backup work beside a running server. revoke-sessions,\n"
    "delete-account, export-account and restore take the storage root's lock and refuse\n"
    "a root that a running server holds: stop the server first.\n"
    "\n"
    "--version prints the version and the revision the tool was built from.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  a problem was found, or the operation failed\n"
    "  2  usage error\n"
    "  3  backup or restore finished, but the decks named on standard error have a\n"
    "     missing, unreadable or damaged bundle file\n";

namespace {

struct CommandShape {
  std::string_view name;
  AdminCommandKind kind;
  std::string_view argument_names;  // as shown in the usage error
  size_t argument_count;
};

constexpr CommandShape kCommands[] = {
    {"status", AdminCommandKind::Status, "", 0},
    {"check", AdminCommandKind::Check, "", 0},
    {"revoke-sessions", AdminCommandKind::RevokeSessions, "IDENTITY", 1},
    {"delete-account", AdminCommandKind::DeleteAccount, "IDENTITY", 1},
    {"backup", AdminCommandKind::Backup, "DEST", 1},
    {"restore", AdminCommandKind::Restore, "SRC", 1},
    {"export-account", AdminCommandKind::ExportAccount, "IDENTITY DEST", 2},
};

const CommandShape* find_command(std::string_view name) {
  for (const CommandShape& shape : kCommands) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

}  // namespace

Result<AdminCommand, std::string> parse_admin_command_line(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    if (argument == "--help" || argument == "-h") return AdminCommand{};
  }
  for (const std::string& argument : args) {
    if (argument != "--version") continue;
    AdminCommand version;
    version.kind = AdminCommandKind::Version;
    return version;
  }
  std::optional<std::string> root;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    if (argument == "--database-url" || argument.starts_with("--database-url=")) {
      return make_err(
          std::string("--database-url is not supported by this build; use --storage-root PATH"));
    }
    std::optional<std::string> value;
    if (argument == "--storage-root") {
      if (i + 1 >= args.size()) return make_err(std::string("missing value for --storage-root"));
      value = args[++i];
    } else if (argument.starts_with("--storage-root=")) {
      value = std::string(argument.substr(std::string_view("--storage-root=").size()));
    } else if (positional.empty() && argument.starts_with("-")) {
      return make_err("unknown option: " + std::string(argument));
    } else {
      positional.emplace_back(argument);
      continue;
    }
    if (root) return make_err(std::string("--storage-root given more than once"));
    if (value->empty()) return make_err(std::string("missing value for --storage-root"));
    root = std::move(value);
  }
  if (!root) return make_err(std::string("missing --storage-root PATH"));
  if (positional.empty()) return make_err(std::string("missing command"));
  const CommandShape* shape = find_command(positional.front());
  if (shape == nullptr) return make_err("unknown command: " + positional.front());
  if (positional.size() - 1 != shape->argument_count) {
    return make_err(std::string(shape->name) + " takes " + std::to_string(shape->argument_count) +
                    " argument(s)" +
                    (shape->argument_count > 0 ? ": " + std::string(shape->argument_names) : ""));
  }
  return AdminCommand{shape->kind, std::move(*root), {positional.begin() + 1, positional.end()}};
}

}  // namespace feruna
