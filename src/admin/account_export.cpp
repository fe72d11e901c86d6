#include "admin/account_export.h"

#include <list>

#include "admin/private_files.h"
#include "admin/progress_line.h"
#include "api/deck_json.h"
#include "base/result.h"
#include "http/json_text.h"
#include "sync/bundle/zip_memory_writer.h"
#include "sync/bundle_tree/bundle_file_names.h"

namespace feruna {
namespace {

struct ExportedDeck {
  DeckRecord record;
  std::string entry_name;
  std::string bytes;
};

Result<std::list<ExportedDeck>, std::string> download_decks(DeckRepository& store,
                                                            const std::string& identity) {
  auto decks = store.list_owner_decks(identity);
  if (!decks) return make_err(decks.error().message());
  std::list<ExportedDeck> exported;
  ProgressLine progress("export: decks", decks->size());
  for (DeckRecord& deck : decks.value()) {
    auto bundle = store.download_deck(deck.deck_uuid, DownloadScope::Owner, identity);
    if (!bundle && bundle.error().kind() == SyncStoreError::Kind::DownloadRefused) continue;
    if (!bundle) return make_err(bundle.error().message());
    const std::string_view kind =
        bundle->bundle.includes_review_database() ? kStudyHistoryBundleKind : kContentBundleKind;
    std::string entry = "decks/" + deck.deck_uuid + "/" + bundle_file_name(kind, bundle->revision);
    auto bytes = bundle->bundle.read_bytes();
    if (!bytes) {
      return make_err("could not read sync server bundle file of deck " + deck.deck_uuid + ": " +
                      bytes.error().text());
    }
    exported.push_back({std::move(deck), std::move(entry), std::move(bytes).value()});
    progress.advance();
  }
  return exported;
}

std::string account_json(const std::string& identity, const std::list<ExportedDeck>& decks) {
  std::string deck_list;
  std::string files;
  for (const ExportedDeck& deck : decks) {
    if (!deck_list.empty()) {
      deck_list += ",";
      files += ",";
    }
    deck_list += owner_deck_json(deck.record);
    files +=
        "\"" + json_escape(deck.record.deck_uuid) + "\":\"" + json_escape(deck.entry_name) + "\"";
  }
  return "{\"owner_identity\":\"" + json_escape(identity) + "\",\"decks\":[" + deck_list +
         "],\"bundle_files\":{" + files + "}}\n";
}

Result<std::string, std::string> archive_bytes(const std::string& json,
                                               const std::list<ExportedDeck>& decks) {
  size_t size = json.size();
  for (const ExportedDeck& deck : decks) size += deck.bytes.size();
  FERUNA_TRY(auto writer, ZipMemoryWriter::create(size));
  // The bytes outlive the writer's finish(), which reads them.
  FERUNA_RETURN_IF_ERROR(writer.add_bytes("account.json", json));
  for (const ExportedDeck& deck : decks) {
    FERUNA_RETURN_IF_ERROR(writer.add_bytes(deck.entry_name, deck.bytes));
  }
  return writer.finish();
}

}  // namespace

Result<size_t, std::string> export_account(DeckRepository& store, const std::string& identity,
                                           const std::filesystem::path& destination) {
  auto decks = download_decks(store, identity);
  if (!decks) return make_err(std::move(decks).error());
  const std::string json = account_json(identity, decks.value());
  auto archive = archive_bytes(json, decks.value());
  if (!archive) return make_err("could not build export archive: " + archive.error());
  if (auto written = write_private_file(destination, archive.value()); !written) {
    return make_err(written.error());
  }
  return decks->size();
}

}  // namespace feruna
