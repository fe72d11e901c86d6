#include "web/account_export_archive.h"

#include <variant>
#include <vector>

#include "api/deck_json.h"
#include "base/mapped_file.h"
#include "base/result.h"
#include "http/json_text.h"
#include "sync/bundle_tree/bundle_file_names.h"

namespace feruna {
namespace {

struct ExportedDeck {
  DeckRecord record;
  std::string entry_name;
};

// Hands the bundle's bytes to `write`: a stored file through a map, never a copy.
Result<Unit, std::string> with_bundle_bytes(
    ServedBundle bundle, const std::function<Result<Unit, std::string>(std::string_view)>& write) {
  auto body = std::move(bundle).take_body();
  if (auto* bytes = std::get_if<std::string>(&body)) return write(*bytes);
  const BundleFile& file = std::get<BundleFile>(body);
  auto mapped = MappedFile::map(file.fd.get(), file.length);
  if (!mapped) {
    return make_err("could not read sync server bundle file " + file.path + ": " +
                    mapped.error().text());
  }
  return write(mapped->bytes());
}

// The deck's bundle as its entry; none when the deck went away meanwhile.
Result<std::optional<ExportedDeck>, std::string> export_deck(SyncStore& store, DeckRecord deck,
                                                             StoredZipWriter& archive) {
  auto bundle = store.download_deck(deck.deck_uuid, DownloadScope::Owner, deck.owner_identity);
  if (!bundle && bundle.error().kind() == SyncStoreError::Kind::DownloadRefused) {
    return std::optional<ExportedDeck>();
  }
  if (!bundle) return make_err(bundle.error().message());
  const std::string_view kind =
      bundle->bundle.includes_review_database() ? kStudyHistoryBundleKind : kContentBundleKind;
  std::string entry = "decks/" + deck.deck_uuid + "/" + bundle_file_name(kind, bundle->revision);
  FERUNA_RETURN_IF_ERROR(with_bundle_bytes(std::move(bundle->bundle), [&](std::string_view bytes) {
    return archive.add(entry, bytes);
  }));
  return std::optional<ExportedDeck>(ExportedDeck{std::move(deck), std::move(entry)});
}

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

Result<std::string, std::string> account_json(SyncStore& store, const std::string& identity,
                                              const std::vector<ExportedDeck>& decks) {
  auto sessions = store.list_owner_sessions(identity);
  if (!sessions) return make_err(sessions.error().message());
  auto acceptances = store.privacy_acceptances(identity);
  if (!acceptances) return make_err(acceptances.error().message());
  std::string files = "{";
  for (const ExportedDeck& deck : decks) {
    files += (files.size() > 1 ? ",\"" : "\"") + json_escape(deck.record.deck_uuid) + "\":\"" +
             json_escape(deck.entry_name) + "\"";
  }
  return "{\"owner_identity\":\"" + json_escape(identity) + "\",\"decks\":" +
         json_array(decks, [](const ExportedDeck& deck) { return owner_deck_json(deck.record); }) +
         ",\"bundle_files\":" + files + "},\"sessions\":" + json_array(*sessions, session_json) +
         ",\"privacy_acceptances\":" + json_array(*acceptances, acceptance_json) + "}\n";
}

}  // namespace

Result<size_t, std::string> write_account_export(SyncStore& store, const std::string& identity,
                                                 const ZipByteSink& sink,
                                                 const ExportProgress& progress) {
  auto listed = store.list_owner_decks(identity);
  if (!listed) return make_err(listed.error().message());
  StoredZipWriter archive(sink);
  std::vector<ExportedDeck> exported;
  const size_t total = listed->size();
  for (DeckRecord& deck : listed.value()) {
    FERUNA_TRY(auto done, export_deck(store, std::move(deck), archive));
    if (done) exported.push_back(std::move(*done));
    if (progress) progress(exported.size(), total);
  }
  FERUNA_TRY(auto json, account_json(store, identity, exported));
  FERUNA_RETURN_IF_ERROR(archive.add("account.json", json));
  FERUNA_RETURN_IF_ERROR(archive.finish());
  return exported.size();
}

}  // namespace feruna
