#pragma once
// The one archive of an account's data, for its holder's right of access: what the account
// page's "Download my data" serves and what the admin tool's `export-account` saves. A ZIP
// archive of stored entries: "account.json", then the kept bundle of each of the account's
// decks as its owner would download it, all from one snapshot of the store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/account_snapshot.h"
#include "sync/bundle/stored_zip_writer.h"
#include "sync/model/deck_record.h"

namespace feruna {

// Reads one account's snapshot into the reader it is given: a store's
// read_account_snapshot, or the admin tool's own read of a storage root.
using AccountSnapshotSource = std::function<Result<Unit, SyncStoreError>(AccountSnapshotReader&)>;

struct WrittenExport {
  size_t decks = 0;
  uint64_t bytes = 0;  // the archive's size
};

// "decks/{uuid}/{kind}-r{revision}.bundle", the kind "study-history" when the deck records
// that hash and "content" otherwise. Only a canonical UUID and a decimal revision make a
// name, so that no entry can leave its folder: none for anything else.
std::optional<std::string> export_entry_name(const DeckRecord& deck);

// Learns the archive's exact byte count before its first byte is written; an error stops the
// export and is returned as is.
using ExportLengthSink = std::function<Result<Unit, std::string>(uint64_t)>;

// Hands the archive to `out` in order, first telling `length` (when given) its byte count.
// account.json:
// {"owner_identity":"...","decks":[...],"bundle_files":{"{uuid}":"{entry}"},
// "sessions":[{"device_name":..,"created_at_unix_seconds":..,"last_used_at_unix_seconds":..}],
// "privacy_acceptances":[{"notice_version":..,"notice_hash":..,"lawful_basis":..,
// "accepted_at_unix_seconds":..}]} with each deck as the owner's deck listing writes it;
// sessions carry no token, digest or id. The same snapshot gives the same bytes. Each bundle
// is read twice, a slice at a time, and checked against the deck's recorded hash both times:
// all of them first, for their CRC-32s, before any byte is written (a failure then leaves
// nothing written), then as they are written (a failure then leaves the archive unfinished).
// ZIP64 records appear only in an archive that needs them. Errors: the store's (its
// message), `out`'s, `length`'s, StoredZipWriter's, "bundle hash mismatch for deck {uuid}:
// [{location}: ]recorded {hash}, actual {hash}", "deck {uuid} of revision {revision} cannot
// name an archive entry".
Result<WrittenExport, std::string> write_account_export(const ZipByteSink& out,
                                                        const AccountSnapshotSource& source,
                                                        const ExportLengthSink& length = nullptr);

// write_account_export from offset 0 of `fd`, an empty regular file open for writing (by
// zip_file_sink; `path` names it in errors).
Result<WrittenExport, std::string> write_account_export(int fd, const std::string& path,
                                                        const AccountSnapshotSource& source);

}  // namespace feruna
