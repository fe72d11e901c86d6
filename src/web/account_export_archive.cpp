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

template <typename T, typename Write>
std::string json_array(const std::vector<T>& items, Write write) {
  std::string out = "[";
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

// Writes what the store hands over. An error of the archive's own stops the store's reading
// with a stand-in, and is kept to be reported in its place.
class ArchiveWriter final : public AccountSnapshotReader {
 public:
  ArchiveWriter(int fd, const std::string& path) : zip_(fd, path) {}

  Result<Unit, SyncStoreError> records(const AccountRecords& records) override {
    for (const DeckRecord& deck : records.decks) {
      std::optional<std::string> entry = export_entry_name(deck);
      if (!entry) {
        return kept(make_err("deck " + deck.deck_uuid + " of revision " + deck.revision +
                             " cannot name an archive entry"));
      }
      entries_.push_back(std::move(*entry));
    }
    return kept(zip_.add("account.json", account_json(records, entries_)));
  }

  Result<Unit, SyncStoreError> bundle(const DeckRecord& deck,
                                      const SnapshotBundle& bytes) override {
    FERUNA_RETURN_IF_ERROR(kept(zip_.begin_entry(entries_.at(written_))));
    BundleHasher hasher;
    FERUNA_RETURN_IF_ERROR(bytes.read([&](std::string_view slice) {
      hasher.update(slice);
      return kept(zip_.append(slice));
    }));
    FERUNA_RETURN_IF_ERROR(kept(zip_.end_entry()));
    const std::string recorded = deck.study_history_bundle_hash.value_or(deck.content_bundle_hash);
    const std::string actual = hasher.finish();
    if (actual != recorded) {
      const std::string where = bytes.location.empty() ? "" : bytes.location + ": ";
      return kept(make_err("bundle hash mismatch for deck " + deck.deck_uuid + ": " + where +
                           "recorded " + recorded + ", actual " + actual));
    }
    ++written_;
    return Unit{};
  }

  // The archive's failure that stopped the reading, if any.
  const std::optional<std::string>& failure() const { return failure_; }

  Result<WrittenExport, std::string> finish() {
    if (written_ != entries_.size()) return make_err(std::string("account snapshot ended early"));
    FERUNA_TRY(auto bytes, zip_.finish());
    return WrittenExport{written_, bytes};
  }

 private:
  Result<Unit, SyncStoreError> kept(Result<Unit, std::string> done) {
    if (done) return Unit{};
    failure_ = std::move(done).error();
    return make_err(SyncStoreError::io("account export stopped", "", *failure_));
  }

  StoredZipWriter zip_;
  std::vector<std::string> entries_;  // one per deck, in the records' order
  size_t written_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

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

Result<WrittenExport, std::string> write_account_export(int fd, const std::string& path,
                                                        const AccountSnapshotSource& source) {
  ArchiveWriter writer(fd, path);
  auto read = source(writer);
  if (writer.failure()) return make_err(*writer.failure());
  if (!read) return make_err(read.error().message());
  return writer.finish();
}

}  // namespace feruna
