/*
 * Builds and reads back the names used in the bundle tree: stored bundle files
 * "{kind}-r{key}.bundle", ".upload-…" temporary files and ".delete-…" tombstones. Builders join
 * their fields with "-". Readers split on "-", check each field by hand or through parse_whole,
 * and return none, or an empty field, instead of an error. A stored name is accepted only when its
 * whole key is: bundle_file_key_of calls parse_bundle_file_key, which calls is_bundle_incarnation.
 */
#include "sync/bundle_tree/bundle_file_names.h"

#include <charconv>

namespace feruna {

namespace {

// The prefix and suffix lengths, 8 and 4 bytes, set the fixed numbers below: the 11 in
// is_temporary_bundle_file_name and the start offset in delete_tombstone_fields.
constexpr std::string_view kTemporaryPrefix = ".upload-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kBundleSuffix = ".bundle";
constexpr std::string_view kTombstonePrefix = ".delete-";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Removes one leading "+" when a digit follows, so from_chars sees plain digits.
std::string_view strip_plus(std::string_view text) {
  // A lone "+", or "+" before a non-digit, is left in place, so parse_whole then fails on it.
  if (text.size() >= 2 && text[0] == '+' && is_ascii_digit(text[1])) text.remove_prefix(1);
  return text;
}

template <typename Number>
std::optional<Number> parse_whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All of the text must be consumed, so "12ab" stops after "12" and gives none. Values out of
  // range report result_out_of_range and give none as well. For a signed Number, from_chars
  // accepts a leading "-" but never a "+".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The revision "7" with no incarnation gives "7"; with an incarnation it gives "7-" followed by
// it. Neither part is validated here.
std::string bundle_file_key(std::string_view revision, std::string_view incarnation) {
  std::string key(revision);
  if (!incarnation.empty()) {
    key += '-';
    key += incarnation;
  }
  return key;
}

bool is_bundle_incarnation(std::string_view text) {
  if (text.size() != kBundleIncarnationLength) return false;
  for (char c : text) {
    // Only lower-case a to f are allowed, so an upper-case hexadecimal incarnation does not parse.
    if (!is_ascii_digit(c) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

std::optional<BundleFileKey> parse_bundle_file_key(std::string_view key) {
  const size_t dash = key.find('-');
  // When there is no dash, substr(0, npos) takes the whole key as the revision.
  BundleFileKey parts{key.substr(0, dash), {}};
  if (parts.revision.empty()) return std::nullopt;
  for (char c : parts.revision) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  if (dash == std::string_view::npos) return parts;
  parts.incarnation = key.substr(dash + 1);
  // A trailing dash, as in "7-", leaves an empty incarnation; it fails the length check, so the
  // key is none.
  if (!is_bundle_incarnation(parts.incarnation)) return std::nullopt;
  return parts;
}

std::string bundle_file_name(std::string_view kind, std::string_view key) {
  std::string name(kind);
  name += "-r";
  name += key;
  name += kBundleSuffix;
  return name;
}

std::optional<std::string_view> bundle_file_key_of(std::string_view name) {
  if (!name.ends_with(kBundleSuffix)) return std::nullopt;
  name.remove_suffix(kBundleSuffix.size());
  for (std::string_view kind : {kContentBundleKind, kStudyHistoryBundleKind}) {
    // The size test requires at least one byte after "{kind}-r", so "content-r.bundle" is skipped.
    if (name.size() <= kind.size() + 2 || !name.starts_with(kind)) continue;
    std::string_view rest = name.substr(kind.size());
    if (!rest.starts_with("-r")) continue;
    std::string_view key = rest.substr(2);
    // Once a kind and "-r" have matched, a bad key ends the search with none; the other kind is
    // not tried.
    if (!parse_bundle_file_key(key)) return std::nullopt;
    return key;
  }
  return std::nullopt;
}

std::string temporary_bundle_file_name(int64_t pid, int64_t seconds, std::string_view kind,
                                       uint64_t attempt) {
  std::string name(kTemporaryPrefix);
  // For example, pid 42, seconds 100, kind "content" and attempt 3 give
  // ".upload-42-100-content-3.tmp".
  name += std::to_string(pid) + "-" + std::to_string(seconds) + "-";
  name += kind;
  name += "-" + std::to_string(attempt);
  name += kTemporarySuffix;
  return name;
}

bool is_temporary_bundle_file_name(std::string_view name) {
  // Prefix plus suffix is 12 bytes, so ".upload-.tmp" itself passes with an empty middle. Both
  // field readers then return none for it.
  return name.size() > 11 && name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

std::optional<int64_t> temporary_bundle_file_seconds(std::string_view name) {
  if (!is_temporary_bundle_file_name(name)) return std::nullopt;
  std::string_view middle = name.substr(
      kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  size_t first_dash = middle.find('-');
  if (first_dash == std::string_view::npos) return std::nullopt;
  std::string_view field = middle.substr(first_dash + 1);
  // The field runs from after the first "-" up to the next one: in ".upload-42-100-content-3.tmp"
  // it is "100".
  field = field.substr(0, field.find('-'));
  return parse_whole<int64_t>(strip_plus(field));
}

std::optional<int64_t> temporary_bundle_file_process_id(std::string_view name) {
  if (!is_temporary_bundle_file_name(name)) return std::nullopt;
  std::string_view middle = name.substr(
      kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  // The pid is the text before the first "-", so it cannot carry a "-" sign, and a "+" is not
  // stripped here.
  return parse_whole<int64_t>(middle.substr(0, middle.find('-')));
}

std::string delete_tombstone_name(std::string_view uuid, int64_t pid, int64_t seconds,
                                  int attempt) {
  std::string name(kTombstonePrefix);
  name += uuid;
  name += "-" + std::to_string(pid) + "-" + std::to_string(seconds);
  // Attempt 0 adds nothing, so the first attempt's name has only pid and seconds after the UUID.
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name;
}

DeleteTombstoneFields delete_tombstone_fields(std::string_view name) {
  constexpr size_t kFieldsStart = kTombstonePrefix.size() + 37;  // prefix, UUID, "-"
  // With the 8-byte prefix, the fields start at byte 45, and byte 44 must be the dash after the
  // UUID. A shorter name, or any other byte there, leaves both fields none.
  if (name.size() < kFieldsStart || name[kFieldsStart - 1] != '-') return {};
  std::string_view rest = name.substr(kFieldsStart);
  const size_t dash = rest.find('-');
  DeleteTombstoneFields fields;
  fields.pid = parse_whole<int64_t>(rest.substr(0, dash));
  // Without a second dash, seconds stays none.
  if (dash == std::string_view::npos) return fields;
  rest = rest.substr(dash + 1);
  fields.seconds = parse_whole<int64_t>(rest.substr(0, rest.find('-')));
  return fields;
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  return parse_whole<uint64_t>(strip_plus(text));
}

}  // namespace feruna
