#pragma once
// export_account: the `export-account` command, for the account holder's right of access.
// One ZIP archive holding the bundle of each of the account's decks as the owner would
// download it, and "account.json" describing the account and its decks.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {

// Archive entries: "account.json", then "decks/{uuid}/{kind}-r{revision}.bundle" per deck.
// account.json: {"owner_identity":"...","decks":[...],"bundle_files":{"{uuid}":"{entry}"}}
// with each deck as the owner's deck listing writes it. A deck deleted while the export
// runs is left out. DEST must not exist; it is written owner-only. The caller checks that
// the account exists. Errors: the store's, the archive's, the file's.
Result<size_t, std::string> export_account(SqliteSyncStore& store, const std::string& identity,
                                           const std::filesystem::path& destination);

}  // namespace feruna
