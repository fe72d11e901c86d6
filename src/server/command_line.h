#pragma once
// The command line: --bind, --storage-root, --database-url, --import-storage-root,
// --trusted-client-ip-header, --access-log, --metrics-bind, --request-body-timeout,
// -h/--help, --version.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

inline constexpr std::string_view kDefaultBind = "127.0.0.1:44791";

struct CommandLine {
  bool help = false;
  bool version = false;             // --help wins when both are given
  std::optional<std::string> bind;  // verbatim, as passed
  std::optional<std::string> storage_root;
  std::optional<std::string> database_url;              // verbatim, as passed
  std::optional<std::string> import_storage_root;       // verbatim, as passed
  std::optional<std::string> trusted_client_ip_header;  // trimmed, lower case
  bool access_log = false;
  std::optional<std::string> metrics_bind;  // verbatim, as passed
  std::optional<uint64_t> request_body_timeout_seconds;

  bool operator==(const CommandLine&) const = default;
};

// Parses the arguments after the program name, left to right; the first bad argument
// stops parsing with its message (so it wins over an earlier --help):
// "--bind requires an address", "--storage-root requires a path",
// "--database-url requires a URL", "--import-storage-root requires a path",
// "--trusted-client-ip-header requires a header name", "--metrics-bind requires an address",
// "--request-body-timeout requires seconds",
// "--request-body-timeout must be an unsigned integer" (trimmed, decimal digits),
// "trusted client IP header name must not be empty",
// "invalid trusted client IP header name `{value}`",
// "unknown argument `{argument}`. Use --help for usage.",
// "argument is not valid UTF-8: `{argument, invalid bytes replaced}`".
Result<CommandLine, std::string> parse_command_line(std::span<const std::string> arguments);

// The usage text, without the final line feed that is printed after it.
std::string_view usage_text();

}  // namespace feruna
