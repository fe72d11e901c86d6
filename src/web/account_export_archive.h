#pragma once
// The export of one account, as its holder downloads it from the account page: a ZIP
// archive (stored entries) holding the bundle of each of the account's decks as the owner
// would download it, then "account.json".

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "sync/bundle/stored_zip_writer.h"
#include "sync/sync_store.h"

namespace feruna {

// Called with the decks exported so far and the decks listed.
using ExportProgress = std::function<void(size_t done, size_t total)>;

// Entries: "decks/{uuid}/{kind}-r{revision}.bundle" per deck, then "account.json":
// {"owner_identity":"...","decks":[...],"bundle_files":{"{uuid}":"{entry}"},
// "sessions":[{"device_name":..,"created_at_unix_seconds":..,"last_used_at_unix_seconds":..}],
// "privacy_acceptances":[{"notice_version":..,"notice_hash":..,"lawful_basis":..,
// "accepted_at_unix_seconds":..}]} with each deck as the owner's deck listing writes it;
// sessions carry no token, digest or id. Only one bundle is in memory at a time (a stored
// one is mapped, not copied). A deck deleted while the export runs is left out. Returns how
// many decks were exported. Errors: the store's, the archive's, the sink's.
Result<size_t, std::string> write_account_export(SyncStore& store, const std::string& identity,
                                                 const ZipByteSink& sink,
                                                 const ExportProgress& progress = {});

}  // namespace feruna
