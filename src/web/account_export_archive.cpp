/*
 * Builds the account's ZIP export from one snapshot read. The store drives an ArchiveWriter
 * through records() and then bundle() once per deck; the writer names each entry, renders
 * account.json, and hashes each bundle while folding its CRC-32. Only after the last bundle has
 * passed does write_archive report the exact length and stream every entry, re-reading and
 * re-checking each bundle as it goes. write_account_export runs the source against the writer and
 * reports the writer's own failure before the store's error.
 */
#include "web/account_export_archive.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "api/deck_json.h"
#include "http/json_text.h"
#include "sync/bundle/stored_zip_writer.h"
#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/model/bundle_hasher.h"
#include "sync/model/deck_uuid.h"

namespace feruna {
namespace {

// Items are joined in order by the comma rule below, so {a, b} becomes "[a,b]" and an empty vector
// becomes "[]".
template <typename T, typename Write>
std::string json_array(const std::vector<T>& items, Write write) {
  std::string out = "[";
  // The "[" alone has size 1, so a comma goes in only once an item has already been written.
  for (const T& item : items) out += (out.size() > 1 ? "," : "") + write(item);
  return out + "]";
}

std::string session_json(const SessionSummary& session) {
  return "{\"device_name\":" + json_optional_string(session.device_name) +
         ",\"created_at_unix_seconds\":" + std::to_string(session.created_at_unix_seconds) +
         ",\"last_used_at_unix_seconds\":" + std::to_string(session.last_used_at_unix_seconds) +
         "}";
}

std::string acceptance_json(const PrivacyAcceptance& acceptance) {
  return "{\"notice_version\":\"" + json_escape(acceptance.notice_version) +
         "\",\"notice_hash\":\"" + json_escape(acceptance.notice_hash) + "\",\"lawful_basis\":\"" +
         json_escape(acceptance.lawful_basis) +
         "\",\"accepted_at_unix_seconds\":" + std::to_string(acceptance.accepted_at_unix_seconds) +
         "}";
}

// `entries` must hold one name per deck in the same order, since the bundle_files map pairs
// decks[i] with entries[i]. The "}" before "sessions" closes that map, and the text ends in a
// newline.
std::string account_json(const AccountRecords& records, const std::vector<std::string>& entries) {
  std::string files = "{";
  for (size_t index = 0; index < records.decks.size(); ++index) {
    files += (index > 0 ? ",\"" : "\"") + json_escape(records.decks[index].deck_uuid) + "\":\"" +
             json_escape(entries[index]) + "\"";
  }
  return "{\"owner_identity\":\"" + json_escape(records.owner_identity) +
         "\",\"decks\":" + json_array(records.decks, owner_deck_json) +
         ",\"bundle_files\":" + files +
         "},\"sessions\":" + json_array(records.sessions, session_json) +
         ",\"privacy_acceptances\":" + json_array(records.acceptances, acceptance_json) + "}\n";
}

// Writes what the store hands over. Every bundle is read twice: first, as the store hands it
// over, to check its hash and learn the CRC-32 its local header needs; then, once the last
// has passed, the whole archive is written, each bundle checked again on the way, so that
// bytes changed in between cannot pass as the recorded bundle. Nothing is written before
// every bundle has passed its first check. An error of the archive's own stops the store's
// reading with a stand-in, and is kept to be reported in its place.
class ArchiveWriter final : public AccountSnapshotReader {
 public:
  ArchiveWriter(ZipByteSink out, const ExportLengthSink& length)
      : zip_(std::move(out)), length_(length) {}

  // Runs before any bundle() call. Every deck must have both a recorded size and a valid entry
  // name; otherwise reading stops with the archive's own error.
  Result<Unit, SyncStoreError> records(const AccountRecords& records) override {
    if (records.bundle_bytes.size() != records.decks.size()) {
      return kept(make_err(std::string("account snapshot lacks its bundle sizes")));
    }
    for (const DeckRecord& deck : records.decks) {
      std::optional<std::string> entry = export_entry_name(deck);
      if (!entry) {
        return kept(make_err("deck " + deck.deck_uuid + " of revision " + deck.revision +
                             " cannot name an archive entry"));
      }
      // entries_.size() before the push is this deck's index; for the third deck it is 2, which
      // picks bundle_bytes[2].
      entries_.push_back({std::move(*entry), records.bundle_bytes[entries_.size()]});
    }
    std::vector<std::string> names;
    for (const StoredZipEntrySize& entry : entries_) names.push_back(entry.name);
    json_ = account_json(records, names);
    // A deckless account gets no bundle() calls, so its archive (account.json alone) is written
    // here.
    return entries_.empty() ? write_archive() : Unit{};
  }

  Result<Unit, SyncStoreError> bundle(const DeckRecord& deck,
                                      const SnapshotBundle& bytes) override {
    // The CRC starts at 0 and is folded through zip_crc32 one slice at a time, so the whole bundle
    // is never held in memory.
    uint32_t crc = 0;
    FERUNA_RETURN_IF_ERROR(checked(deck, bytes, [&](std::string_view slice) {
      crc = zip_crc32(crc, slice);
      return Result<Unit, SyncStoreError>(Unit{});
    }));
    read_.push_back({deck, bytes, crc});
    // Bundles are paired with entries by position in write_archive, so they must arrive in the
    // records' deck order. The archive is written once the count of passed bundles reaches the
    // deck count.
    return read_.size() == entries_.size() ? write_archive() : Unit{};
  }

  // The archive's failure that stopped the reading, if any.
  const std::optional<std::string>& failure() const { return failure_; }

  // Without written_ the store stopped before every deck's bundle had passed, and the archive was
  // never begun.
  Result<WrittenExport, std::string> finish() {
    if (!written_) return make_err(std::string("account snapshot ended early"));
    FERUNA_TRY(auto bytes, zip_.finish());
    return WrittenExport{entries_.size(), bytes};
  }

 private:
  struct ReadBundle {
    DeckRecord deck;
    SnapshotBundle bytes;
    uint32_t crc = 0;
  };

  // The layout must list entries in exactly the order they are added below (account.json first,
  // then the decks), or the reported length would not match the bytes sent.
  Result<Unit, SyncStoreError> write_archive() {
    if (length_) {
      std::vector<StoredZipEntrySize> layout = {{"account.json", json_.size()}};
      layout.insert(layout.end(), entries_.begin(), entries_.end());
      FERUNA_RETURN_IF_ERROR(kept(length_(stored_zip_length(layout))));
    }
    FERUNA_RETURN_IF_ERROR(kept(zip_.add("account.json", json_)));
    for (size_t index = 0; index < read_.size(); ++index) {
      const ReadBundle& bundle = read_[index];
      const StoredZipEntrySize& entry = entries_[index];
      FERUNA_RETURN_IF_ERROR(kept(zip_.begin_entry(entry.name, entry.size, bundle.crc)));
      // This second reading is checked against the recorded hash again. A mismatch here comes
      // after begin_entry, so the archive is left unfinished.
      FERUNA_RETURN_IF_ERROR(checked(bundle.deck, bundle.bytes, [&](std::string_view slice) {
        return kept(zip_.append(slice));
      }));
      FERUNA_RETURN_IF_ERROR(kept(zip_.end_entry()));
    }
    written_ = true;
    return Unit{};
  }

  // One reading of the bundle through `use`, hashed on the way and checked against the
  // deck's recorded hash at its end.
  Result<Unit, SyncStoreError> checked(const DeckRecord& deck, const SnapshotBundle& bytes,
                                       const BundleSliceSink& use) {
    BundleHasher hasher;
    FERUNA_RETURN_IF_ERROR(bytes.read([&](std::string_view slice) {
      hasher.update(slice);
      return use(slice);
    }));
    const std::string& recorded = deck.kept_bundle_hash();
    const std::string actual = hasher.finish();
    if (actual == recorded) return Unit{};
    const std::string where = bytes.location.empty() ? "" : bytes.location + ": ";
    return kept(make_err("bundle hash mismatch for deck " + deck.deck_uuid + ": " + where +
                         "recorded " + recorded + ", actual " + actual));
  }

  // Turns an archive-side error into a SyncStoreError so the store stops reading, and keeps the
  // real message in failure_ for write_account_export to return.
  Result<Unit, SyncStoreError> kept(Result<Unit, std::string> done) {
    if (done) return Unit{};
    failure_ = std::move(done).error();
    return make_err(SyncStoreError::io("account export stopped", "", *failure_));
  }

  StoredZipWriter zip_;
  const ExportLengthSink& length_;
  std::vector<StoredZipEntrySize> entries_;  // one per deck, in the records' order
  std::string json_;                         // account.json
  std::vector<ReadBundle> read_;             // the bundles that passed their first check
  bool written_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

// Rejects a UUID whose parsed form differs from its text, and a revision that is empty or has any
// non-digit, such as "" or "3a".
std::optional<std::string> export_entry_name(const DeckRecord& deck) {
  auto uuid = parse_deck_uuid(deck.deck_uuid);
  const bool decimal =
      !deck.revision.empty() && std::all_of(deck.revision.begin(), deck.revision.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
  if (!uuid || *uuid != deck.deck_uuid || !decimal) {
    return std::nullopt;
  }
  const std::string_view kind =
      deck.study_history_bundle_hash ? kStudyHistoryBundleKind : kContentBundleKind;
  return "decks/" + deck.deck_uuid + "/" + bundle_file_name(kind, deck.revision);
}

Result<WrittenExport, std::string> write_account_export(const ZipByteSink& out,
                                                        const AccountSnapshotSource& source,
                                                        const ExportLengthSink& length) {
  ArchiveWriter writer(out, length);
  auto read = source(writer);
  if (writer.failure()) return make_err(*writer.failure());
  if (!read) return make_err(read.error().message());
  return writer.finish();
}

// No length sink is given, so no byte count is reported before writing.
Result<WrittenExport, std::string> write_account_export(int fd, const std::string& path,
                                                        const AccountSnapshotSource& source) {
  return write_account_export(zip_file_sink(fd, path), source);
}

}  // namespace feruna
