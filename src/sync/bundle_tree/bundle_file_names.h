#pragma once
// Names of the files and directories of the bundle tree, built and recognised here only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feruna {

// The two kinds of stored bundle, as they appear in file names.
inline constexpr std::string_view kContentBundleKind = "content";
inline constexpr std::string_view kStudyHistoryBundleKind = "study-history";

// "{kind}-r{revision}.bundle", e.g. "content-r7.bundle".
std::string bundle_file_name(std::string_view kind, std::string_view revision);

// The digits of a stored bundle name: "content-r" or "study-history-r", one or more ASCII
// digits, ".bundle". None for any other name.
std::optional<std::string_view> bundle_file_revision_digits(std::string_view name);

// ".upload-{pid}-{seconds}-{kind}-{attempt}.tmp".
std::string temporary_bundle_file_name(int64_t pid, int64_t seconds, std::string_view kind,
                                       int attempt);

// True for names that begin with ".upload-", end with ".tmp" and are longer than 11 bytes.
bool is_temporary_bundle_file_name(std::string_view name);

// The {seconds} field of a temporary name: the second "-"-separated field between the
// prefix and the suffix, as a signed decimal with optional sign. None when it is missing
// or does not parse.
std::optional<int64_t> temporary_bundle_file_seconds(std::string_view name);

// The {pid} field of a temporary name: the first "-"-separated field between the prefix
// and the suffix, as an unsigned decimal. None when it does not parse.
std::optional<int64_t> temporary_bundle_file_process_id(std::string_view name);

// ".delete-{uuid}-{pid}-{seconds}", with "-{attempt}" appended for attempts after the
// first (two deletions of one deck within a second must not share a tombstone).
std::string delete_tombstone_name(std::string_view uuid, int64_t pid, int64_t seconds,
                                  int attempt = 0);

// The fields after the UUID of a tombstone name ".delete-{uuid}-{pid}-{seconds}...": the
// name must be at least 45 bytes with "-" at byte 44; {pid} and {seconds} are the next two
// "-"-separated fields as decimals, none each when missing or not a number.
struct DeleteTombstoneFields {
  std::optional<int64_t> pid;
  std::optional<int64_t> seconds;
};
DeleteTombstoneFields delete_tombstone_fields(std::string_view name);

// Decimal text with an optional leading "+", as unsigned 64-bit; none on any other text or
// on overflow.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace feruna
