#pragma once
// check_storage: the `check` command. Looks for problems beside a running server, which
// may upload and delete meanwhile: before a deck's problem is reported its row is read
// again, and a row that changed is checked anew.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"

namespace feruna {

// One line per problem, in this order:
//   "database integrity: {line of PRAGMA integrity_check}"
//   "running total mismatch for ..." (kept_figures.h; the current layout's kept deck and
//     session counts and running total of the stored bytes against the rows' count and the
//     recorded sizes' sum; a server's start sets them right again)
//   "missing bundle file for deck {uuid}: {path}"
//   "bundle hash mismatch for deck {uuid}: {path}: recorded {hash}, actual {hash}"
//   "content hash mismatch for deck {uuid}: recorded {hash}, derived {hash}" (a deck kept
//     as a study-history bundle whose content hash is not that of a fresh derivation)
//   "content length mismatch for deck {uuid}: recorded {n} bytes, derived {n} bytes" (one
//     whose recorded content length is not the fresh derivation's; none recorded is none)
//   "content hash of deck {uuid} cannot be derived: {derivation error}"
//   "stray file: {path}" (in the root, in bundles/ or in a deck's directory)
//   "stray deck directory: {path}" (no deck row, and more than an upload in progress)
// Uploads in progress (".upload-*.tmp") and deletions in progress (".delete-*") are the
// server's own work and no problem. Errors: a problem that stops the check itself, such as
// an unreadable database or directory.
Result<std::vector<std::string>, std::string> check_storage(const std::filesystem::path& root);

// The problem of a deck's stored bundle `bytes`, if any, as check_storage words it; `where`
// names the bytes after the UUID ("{path}: " for a file, empty otherwise).
std::optional<std::string> stored_bytes_problem(const DeckRecord& deck, std::string_view bytes,
                                                const std::string& where);

}  // namespace feruna
