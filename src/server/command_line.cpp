/*
 * Turns the program's arguments into a CommandLine in one left-to-right pass, and holds the usage
 * text. parse_command_line first checks that each argument is UTF-8 and sets the three flags
 * directly. For any other argument it asks missing_value_message whether it is an option that
 * takes a value. That option's value is the next argument, which is checked for UTF-8 and stored
 * by apply_option. The first failure ends the pass with its message, and nothing parsed before it
 * is returned.
 */
#include "server/command_line.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/unsigned_decimal.h"
#include "server/header_name.h"

namespace feruna {

namespace {

// Raw string literal, so the help keeps its line breaks and quotes as written; usage_text hands
// out a view of it, which stays valid for the whole run because the constant has static storage.
// Nothing here derives it from the parser, so a new option or variable must be added to this text
// as well.
constexpr std::string_view kUsage =
    R"USAGE(Usage: feruna-sync-server [--bind HOST:PORT] [--storage-root PATH | --database-url URL] [--trusted-client-ip-header HEADER] [--access-log] [--metrics-bind HOST:PORT] [--request-body-timeout SECONDS]
       feruna-sync-server --import-storage-root PATH --database-url URL
       feruna-sync-server --version

This is the standalone Feruna sync server. Bind it to loopback
or another private interface when using it behind a reverse proxy.

Storage:
--storage-root PATH  Store metadata in SQLite and bundle files below
this private storage directory. Use this for any
real deployment.
--database-url URL   Store everything in this PostgreSQL database (a
libpq URI such as postgresql://feruna@db/feruna,
also FERUNA_SYNC_DATABASE_URL), so that several
servers can serve one deployment. Not together
with --storage-root.
no --storage-root    Use volatile in-memory storage for development or
temporary testing only. Uploaded decks, login
sessions, and OAuth state are lost when the process
exits.

--import-storage-root PATH  Copy the stopped storage root PATH into the
empty database of --database-url, check every
bundle hash, print the counts and exit.

The server supports Mastodon-compatible browser OAuth.
Public-service mode is the default. Registration is disabled until
controller and privacy notice information is supplied, unless
FERUNA_SYNC_SERVICE_MODE=domestic is set for non-public personal use.

Limit environment variables:
FERUNA_SYNC_MAX_BUNDLE_BYTES
FERUNA_SYNC_MAX_BUNDLE_EXPANDED_BYTES
FERUNA_SYNC_MAX_BUNDLE_ENTRIES
FERUNA_SYNC_MAX_DECK_FILE_BYTES
FERUNA_SYNC_MAX_DECKS_PER_OWNER
FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER
FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL
FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR
FERUNA_SYNC_MAX_OAUTH_STARTS_PER_INSTANCE_PER_HOUR
FERUNA_SYNC_MAX_PENDING_OAUTH_LOGINS_PER_INSTANCE
FERUNA_SYNC_MAX_CONCURRENT_REQUESTS
FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES
FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS
FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS
FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS
FERUNA_SYNC_DATABASE_WAIT_SECONDS        PostgreSQL wait for a connection or lock
FERUNA_SYNC_SERVICE_MODE                 public or domestic
FERUNA_SYNC_CONTROLLER_NAME
FERUNA_SYNC_CONTROLLER_CONTACT           email, web form, or postal contact
FERUNA_SYNC_CONTROLLER_FEDI              optional additional Fediverse contact
FERUNA_SYNC_DPO_CONTACT                  optional
FERUNA_SYNC_RIGHTS_CONTACT               defaults to controller contact if omitted
FERUNA_SYNC_PRIVACY_NOTICE_VERSION
FERUNA_SYNC_DATA_CATEGORIES
FERUNA_SYNC_PROCESSING_PURPOSES
FERUNA_SYNC_LAWFUL_BASIS
FERUNA_SYNC_RECIPIENTS
FERUNA_SYNC_INTERNATIONAL_TRANSFERS
FERUNA_SYNC_RETENTION_POLICY
FERUNA_SYNC_COMPLAINT_CONTACT
FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST  comma-separated owner identities

--trusted-client-ip-header is only honoured for peers listed in
FERUNA_SYNC_TRUSTED_PROXIES (default: loopback, 127.0.0.0/8 and ::1).
Use it only when those reverse proxies strip any incoming copy
of that header and then supply the real client IP themselves.

--access-log             Write one line per request to standard error:
method, route pattern, status, body bytes sent,
milliseconds and client address. Query strings and
tokens are never written.
--metrics-bind HOST:PORT Serve Prometheus metrics at /metrics on this
separate address (never on the public one). Keep it
private: it needs no login.
--request-body-timeout SECONDS  An upload's whole body must arrive
within this many seconds of its head (default 3600,
also FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS), so that
slow uploads cannot hold the server's capacity.
--version                Print the version and the revision it was built
from, then exit.

Setting environment variables (an argument wins over its variable):
FERUNA_SYNC_BIND                      --bind
FERUNA_SYNC_STORAGE_ROOT              --storage-root
FERUNA_SYNC_DATABASE_URL              --database-url
FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER  --trusted-client-ip-header
FERUNA_SYNC_TRUSTED_PROXIES           comma-separated addresses or CIDR ranges
FERUNA_SYNC_ACCESS_LOG                --access-log: true or false
FERUNA_SYNC_METRICS_BIND              --metrics-bind
FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS  --request-body-timeout)USAGE";

// The message for an option given as the last argument, or empty for a non-option.
std::string_view missing_value_message(std::string_view option) {
  // Also serves as the set of options that take a value: parse_command_line treats an empty result
  // as an unknown argument, so a new option must be listed here and also get a branch in
  // apply_option.
  if (option == "--bind") return "--bind requires an address";
  if (option == "--storage-root") return "--storage-root requires a path";
  if (option == "--database-url") return "--database-url requires a URL";
  if (option == "--import-storage-root") return "--import-storage-root requires a path";
  if (option == "--trusted-client-ip-header")
    return "--trusted-client-ip-header requires a header name";
  if (option == "--metrics-bind") return "--metrics-bind requires an address";
  if (option == "--request-body-timeout") return "--request-body-timeout requires seconds";
  return {};
}

// The argument goes into the error through utf8_lossy, so the message itself stays printable
// UTF-8.
Result<Unit, std::string> require_utf8(const std::string& argument) {
  if (is_valid_utf8(argument)) return Unit{};
  return make_err("argument is not valid UTF-8: `" + utf8_lossy(argument) + "`");
}

// Stores one option's value; a repeated option overwrites, so `--bind a --bind b` leaves bind as
// `b`. Path, address and URL values are kept verbatim, with no trimming or checking here.
Result<Unit, std::string> apply_option(CommandLine& line, const std::string& option,
                                       const std::string& value) {
  if (option == "--bind") {
    line.bind = value;
  } else if (option == "--storage-root") {
    line.storage_root = value;
  } else if (option == "--database-url") {
    line.database_url = value;
  } else if (option == "--import-storage-root") {
    line.import_storage_root = value;
  } else if (option == "--metrics-bind") {
    line.metrics_bind = value;
  } else if (option == "--request-body-timeout") {
    // The value is trimmed before parsing, so ` 30 ` gives 30; an empty or non-digit value leaves
    // the optional empty, which the next line turns into an error. Zero passes; no lower bound is
    // applied here.
    line.request_body_timeout_seconds = parse_unsigned_decimal(trim_unicode(value));
    if (!line.request_body_timeout_seconds) {
      return make_err(std::string("--request-body-timeout must be an unsigned integer"));
    }
  } else {
    // Reached only for --trusted-client-ip-header, the one remaining option that
    // missing_value_message accepts; a new value option without its own branch above would land
    // here and be checked as a header name. An error from trusted_header_name ends parsing.
    FERUNA_TRY(std::string name, trusted_header_name(value));
    line.trusted_client_ip_header = std::move(name);
  }
  return Unit{};
}

}  // namespace

Result<CommandLine, std::string> parse_command_line(std::span<const std::string> arguments) {
  CommandLine line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    FERUNA_RETURN_IF_ERROR(require_utf8(argument));
    // Flags take no value and may repeat; setting one again changes nothing, and parsing carries
    // on, so a later bad argument still fails.
    if (argument == "-h" || argument == "--help") {
      line.help = true;
      continue;
    }
    if (argument == "--version") {
      line.version = true;
      continue;
    }
    if (argument == "--access-log") {
      line.access_log = true;
      continue;
    }
    const std::string_view missing = missing_value_message(argument);
    if (missing.empty()) {
      return make_err("unknown argument `" + argument + "`. Use --help for usage.");
    }
    // An option in last place has no value to take, so its message becomes the error; a lone
    // `--bind` gives `--bind requires an address`.
    if (i + 1 == arguments.size()) return make_err(std::string(missing));
    // The next argument is consumed as the value whatever it looks like, so `--bind --help` sets
    // bind to `--help` and does not set help.
    const std::string& value = arguments[++i];
    FERUNA_RETURN_IF_ERROR(require_utf8(value));
    FERUNA_RETURN_IF_ERROR(apply_option(line, argument, value));
  }
  return line;
}

std::string_view usage_text() { return kUsage; }

}  // namespace feruna
