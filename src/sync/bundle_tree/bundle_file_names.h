#pragma once
// Names of the files and directories of the bundle tree, built and recognised here only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feruna {

// The two kinds of stored bundle, as they appear in file names.
inline constexpr std::string_view kContentBundleKind = "content";
inline constexpr std::string_view kStudyHistoryBundleKind = "study-history";

// A deck row's bundle file key: "{revision}" for the first life of a deck UUID (and rows
// written before incarnations were recorded), "{revision}-{incarnation}" for a deck made
// again after a deletion. Revisions start again at 1 then, so the incarnation
// (kBundleIncarnationLength lower-case hexadecimal digits, drawn anew for each such life)
// keeps the files of different lives of a deck apart.
inline constexpr size_t kBundleIncarnationLength = 32;
std::string bundle_file_key(std::string_view revision, std::string_view incarnation);

// Whether `text` is a well-formed incarnation.
bool is_bundle_incarnation(std::string_view text);

// The parts of a key: one or more ASCII digits, then optionally "-" and an incarnation.
// None for any other text.
struct BundleFileKey {
  std::string_view revision;
  std::string_view incarnation;  // empty for the older form
};
std::optional<BundleFileKey> parse_bundle_file_key(std::string_view key);

// "{kind}-r{key}.bundle", e.g. "content-r7.bundle" or "content-r7-{incarnation}.bundle".
std::string bundle_file_name(std::string_view kind, std::string_view key);

// The key of a stored bundle name: "content-r" or "study-history-r", a key as
// parse_bundle_file_key reads it, ".bundle". None for any other name.
std::optional<std::string_view> bundle_file_key_of(std::string_view name);

// ".upload-{pid}-{seconds}-{kind}-{attempt}.tmp"; {attempt} counts the names a process
// made, so that no two uploads of one process ever share a name.
std::string temporary_bundle_file_name(int64_t pid, int64_t seconds, std::string_view kind,
                                       uint64_t attempt);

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
