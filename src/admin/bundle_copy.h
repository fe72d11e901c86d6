#pragma once
// copy_bundle_files: the bundle file of every deck row of a database, copied from one
// storage root to another and checked against its recorded hash on the way. Backup copies
// from the live root after copying its database; restore copies from a backup. A damaged
// file does not stop the copy of the others.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// A deck whose file is missing, cannot be read or does not match its recorded hash.
struct DamagedBundle {
  std::string deck_uuid;
  // "missing {path}", "{path}: recorded {hash}, actual {hash}", or the read error
  // ("could not open file: {path}: {system error}").
  std::string reason;
};

struct BundleCopySummary {
  size_t decks = 0;           // intact decks copied
  uint64_t bundle_bytes = 0;  // their bytes
  std::vector<DamagedBundle> damaged;
};

// Files are written owner-only below to_root/bundles; the rows come from `db` in deck UUID
// order. A damaged deck is listed in `damaged` and the copy goes on; a file that does not
// match is copied as it is, since a damaged archive may still yield part of the deck.
// Reasons name the file below `shown_root` (the storage root a backup stages its links
// from; from_root itself otherwise). Errors are failures to read the rows or to write.
// Shows a progress line labelled `label`.
Result<BundleCopySummary, std::string> copy_bundle_files(SqliteConnection& db,
                                                         const std::filesystem::path& from_root,
                                                         const std::filesystem::path& shown_root,
                                                         const std::filesystem::path& to_root,
                                                         std::string_view label);

// "damaged deck {uuid}: {reason}"
std::string damaged_bundle_text(const DamagedBundle& damaged);

}  // namespace feruna
