/*
 * Parses the admin tool's arguments in stages. Help and version are looked for anywhere first.
 * Then split_arguments separates the three known options from positional words, and the parser
 * checks the store option, looks the first positional word up in kCommands, and checks its
 * argument count and --device. Options may stand before or after the command. The result is an
 * error string or an AdminCommand whose arguments are the positional words after the command name.
 */
#include "admin/admin_command_line.h"

#include <iterator>
#include <optional>
#include <string_view>

namespace feruna {

// The exit statuses listed here match the kAdminExit constants in the header.
const std::string_view kAdminUsageText =
    "Usage: feruna-sync-admin (--storage-root PATH | --database-url URL) COMMAND [ARGS]\n"
    "       feruna-sync-admin --version\n"
    "\n"
    "Operator tasks on the storage of feruna-sync-server, outside its HTTP interface.\n"
    "Give the same storage root, or the same PostgreSQL URL, as the servers.\n"
    "\n"
    "Commands:\n"
    "  status                        accounts, decks, sessions, bytes stored, schema version\n"
    "  check                         every deck's bundle present with its recorded hash,\n"
    "                                database integrity, stray files, the kept counts and\n"
    "                                stored bytes against the rows; one line per problem\n"
    "  revoke-sessions IDENTITY      end every session of the account\n"
    "  delete-account IDENTITY       delete the account, its decks and sessions; its deck\n"
    "                                UUIDs stay retired, as with the account holder's deletion\n"
    "  create-session IDENTITY [--device NAME]\n"
    "                                print a new bearer token of an existing account, for a\n"
    "                                smoke test; NAME is the session's device name\n"
    "  backup DEST                   a consistent copy into DEST (absent or empty): the\n"
    "                                database, then the bundle file of each deck in it;\n"
    "                                damaged bundle files are named and the rest copied\n"
    "                                PostgreSQL: use pg_dump -Fc -Z0 instead\n"
    "  restore SRC                   copy a backup into the storage root, which must be\n"
    "                                absent or empty and not in use by a server; damaged\n"
    "                                bundle files are named and the rest copied\n"
    "  export-account IDENTITY DEST  one ZIP archive at DEST (must not exist) of the account's\n"
    "                                deck bundles and their metadata as account.json\n"
    "\n"
    "Every command but restore works beside running servers. On a SQLite root that no\n"
    "upgraded server has opened, the commands that write or export migrate its database\n"
    "first, under the storage-root lock.\n"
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

// One row per command: the name as typed, the kind returned, and the exact number of positional
// words that must follow the name.
struct CommandShape {
  std::string_view name;
  AdminCommandKind kind;
  std::string_view argument_names;  // as shown in the usage error
  size_t argument_count;
};

// Help and Version have no rows, as they are found before any splitting. Names are unique, so the
// first match is the only one.
constexpr CommandShape kCommands[] = {
    {"status", AdminCommandKind::Status, "", 0},
    {"check", AdminCommandKind::Check, "", 0},
    {"revoke-sessions", AdminCommandKind::RevokeSessions, "IDENTITY", 1},
    {"delete-account", AdminCommandKind::DeleteAccount, "IDENTITY", 1},
    {"backup", AdminCommandKind::Backup, "DEST", 1},
    {"restore", AdminCommandKind::Restore, "SRC", 1},
    {"export-account", AdminCommandKind::ExportAccount, "IDENTITY DEST", 2},
    {"create-session", AdminCommandKind::CreateSession, "IDENTITY", 1},
};

// Matches the whole name only, so "stat" gives nullptr and thus "unknown command: stat".
const CommandShape* find_command(std::string_view name) {
  for (const CommandShape& shape : kCommands) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

// The index constants below must stay equal to each name's position here, since
// SplitArguments::options is indexed by them.
constexpr std::string_view kOptionNames[] = {"--storage-root", "--database-url", "--device"};
constexpr size_t kStorageRoot = 0;
constexpr size_t kDatabaseUrl = 1;
constexpr size_t kDevice = 2;

struct SplitArguments {
  // A slot stays empty until its option is seen, which is how a second occurrence is detected.
  std::optional<std::string> options[std::size(kOptionNames)];
  std::vector<std::string> positional;
};

// The option `argument` names ("--name" or "--name=value"), if any.
std::optional<size_t> option_index(std::string_view argument) {
  // The name must end the argument or be followed by '=', so "--device=phone" gives 2 while
  // "--devices" gives nothing.
  for (size_t index = 0; index < std::size(kOptionNames); ++index) {
    const std::string_view name = kOptionNames[index];
    if (argument.starts_with(name) &&
        (argument.size() == name.size() || argument[name.size()] == '=')) {
      return index;
    }
  }
  return std::nullopt;
}

Result<SplitArguments, std::string> split_arguments(const std::vector<std::string>& args) {
  SplitArguments split;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    const std::optional<size_t> option = option_index(argument);
    if (!option) {
      // A leading '-' is an unknown option only before the first positional word. After the
      // command such a word is kept as an argument, e.g. "backup -x" keeps "-x" as DEST.
      if (split.positional.empty() && argument.starts_with("-")) {
        return make_err("unknown option: " + std::string(argument));
      }
      split.positional.emplace_back(argument);
      continue;
    }
    const std::string name(kOptionNames[*option]);
    std::string value;
    // For "--name=value" the value follows the '='. Otherwise the next argument is taken whatever
    // it looks like, so "--storage-root --device" uses "--device" as the path. As the last
    // argument, the value stays empty.
    if (argument.size() > name.size()) {
      value = std::string(argument.substr(name.size() + 1));
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    // Checked before emptiness, so a repeated option without a value reports the repetition.
    if (split.options[*option]) return make_err(name + " given more than once");
    if (value.empty()) return make_err("missing value for " + name);
    if (*option == kDevice && value.find_first_of("\r\n") != std::string::npos) {
      return make_err(std::string("--device must be one line of text"));
    }
    split.options[*option] = std::move(value);
  }
  return split;
}

}  // namespace

Result<AdminCommand, std::string> parse_admin_command_line(const std::vector<std::string>& args) {
  // The raw arguments are scanned, so help wins over version and over every error, even when "-h"
  // is given as an option's value.
  for (const std::string& argument : args) {
    if (argument == "--help" || argument == "-h") return AdminCommand{};
  }
  for (const std::string& argument : args) {
    if (argument != "--version") continue;
    AdminCommand version;
    version.kind = AdminCommandKind::Version;
    return version;
  }
  FERUNA_TRY(auto parsed, split_arguments(args));
  // Exactly one store option is required; which one is given is told by which field of the result
  // is non-empty.
  if (parsed.options[kStorageRoot] && parsed.options[kDatabaseUrl]) {
    return make_err(std::string("give only one of --storage-root and --database-url"));
  }
  if (!parsed.options[kStorageRoot] && !parsed.options[kDatabaseUrl]) {
    return make_err(std::string("missing --storage-root PATH or --database-url URL"));
  }
  const std::vector<std::string>& positional = parsed.positional;
  if (positional.empty()) return make_err(std::string("missing command"));
  const CommandShape* shape = find_command(positional.front());
  if (shape == nullptr) return make_err("unknown command: " + positional.front());
  // The subtraction cannot underflow, as an empty list returned above. Example: "export-account
  // alice" gives "export-account takes 2 argument(s): IDENTITY DEST".
  if (positional.size() - 1 != shape->argument_count) {
    return make_err(std::string(shape->name) + " takes " + std::to_string(shape->argument_count) +
                    " argument(s)" +
                    (shape->argument_count > 0 ? ": " + std::string(shape->argument_names) : ""));
  }
  if (parsed.options[kDevice] && shape->kind != AdminCommandKind::CreateSession) {
    return make_err(std::string("--device is only for create-session"));
  }
  // Absent options become empty strings, and the command name itself is left out of arguments.
  return AdminCommand{shape->kind,
                      parsed.options[kStorageRoot].value_or(""),
                      parsed.options[kDatabaseUrl].value_or(""),
                      {positional.begin() + 1, positional.end()},
                      parsed.options[kDevice].value_or("")};
}

}  // namespace feruna
