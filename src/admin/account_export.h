#pragma once
// The archive of the `export-account` command, for the account holder's right of access:
// the bundle of each of the account's decks as the owner would download it, and
// "account.json" describing the account and its decks. Each store's side gathers the
// bundles from one database snapshot into open files (sqlite_export.h, postgres_admin.h);
// the archive is then written from those files a piece at a time, so that no bundle is held
// in memory.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sync/model/deck_record.h"

namespace feruna {

struct ExportedBundle {
  DeckRecord record;
  UniqueFd file;  // read from its start; holds exactly the bundle's bytes
};

// An export holds one open file per deck until the archive is written, and an account may
// have any number of decks: the soft limit of open files is raised to the hard one.
void raise_open_file_limit();

// "decks/{uuid}/{kind}-r{revision}.bundle", the kind as stored_bundle names it.
std::string export_entry_name(const DeckRecord& deck);

// Archive entries: "account.json", then export_entry_name per deck, stored as they are
// (bundles are compressed already). account.json:
// {"owner_identity":"...","decks":[...],"bundle_files":{"{uuid}":"{entry}"}} with each deck
// as the owner's deck listing writes it. DEST must not exist; it is created owner-only and
// removed again when the archive cannot be written. Errors: the file's
// ("could not create file: {path}: {system error}"), "could not build export archive:
// {libzip text}". The bundles' files are taken over and closed.
Result<Unit, std::string> write_export_archive(const std::string& identity,
                                               std::vector<ExportedBundle>& bundles,
                                               const std::filesystem::path& destination);

}  // namespace feruna
