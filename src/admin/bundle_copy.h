#pragma once
// copy_bundle_files: the bundle file of every deck row of a database, copied from one
// storage root to another and checked against its recorded hash on the way. Backup copies
// from the live root after copying its database; restore copies from a backup.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

struct BundleCopySummary {
  size_t decks = 0;
  uint64_t bundle_bytes = 0;
};

// A deck whose file is missing or does not match: the first one stops the copy.
struct BundleMismatch {
  std::string deck_uuid;
  std::string reason;  // "missing {path}" or "{path}: recorded {hash}, actual {hash}"
};

using BundleCopyError = std::variant<BundleMismatch, std::string>;

// Files are written owner-only below to_root/bundles; the rows come from `db` in deck UUID
// order. A mismatch names the file below `shown_root` (the storage root a backup stages
// its links from; from_root itself otherwise). Shows a progress line labelled `label`.
Result<BundleCopySummary, BundleCopyError> copy_bundle_files(
    SqliteConnection& db, const std::filesystem::path& from_root,
    const std::filesystem::path& shown_root, const std::filesystem::path& to_root,
    std::string_view label);

// "{context} for deck {uuid}: {reason}" for a mismatch, the text itself otherwise.
std::string bundle_copy_error_text(const BundleCopyError& error, std::string_view context);

}  // namespace feruna
