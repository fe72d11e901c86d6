/*
 * Checks a storage root without writing to it and collects each problem it finds as a line of
 * text; a failure to read stops the check with an error instead. check_storage runs its steps in
 * order on one connection: SQLite's integrity check, then the kept figures against counts of the
 * rows, then each deck's bundle file against its recorded hashes, then the tree's files against
 * what the database names. Because a server may write meanwhile, a deck's row is read again before
 * a bundle problem or a stray file is reported. stored_bytes_problem, the per-file test, is the
 * one function here outside the anonymous namespace.
 */
#include "admin/storage_check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "admin/admin_database.h"
#include "admin/kept_figures.h"
#include "admin/private_files.h"
#include "admin/progress_line.h"
#include "admin/stored_bundle.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/bundle_tree/storage_root_lock.h"
#include "sync/model/sync_bundle.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/kept_counts.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_database.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

using Problems = std::vector<std::string>;

Result<Unit, std::string> check_integrity(SqliteConnection& db, Problems& problems) {
  auto statement = db.prepare("PRAGMA integrity_check");
  if (!statement) return make_err(statement.error().message());
  while (true) {
    auto row = statement->step();
    if (!row) return make_err(row.error().message());
    if (!row.value()) return Unit{};
    const std::string line = statement->text(0);
    if (line != "ok") problems.push_back("database integrity: " + line);
  }
}

// Only the current layout keeps all three figures; the server's migration computes them for an
// older one. Read in one snapshot, which the triggers keep consistent beside a server.
Result<Unit, std::string> check_kept_figures(SqliteConnection& db, Problems& problems) {
  auto version = query_integer(db, "SELECT MAX(version) FROM sync_schema_version");
  if (!version) return make_err(std::move(version).error());
  // A layout older than the current one skips the whole comparison and reports nothing, before any
  // transaction is begun.
  if (version.value() < kSqliteSchemaVersion) return Unit{};
  // A deferred BEGIN: the first read fixes one snapshot, so the kept counts and the three row
  // queries all see the same commits, even beside a server that is writing.
  if (auto begun = db.exec("BEGIN"); !begun) return make_err(begun.error().message());
  const RollbackGuard snapshot(db);
  auto kept = read_kept_counts(db);
  if (!kept) return make_err(kept.error().message());
  StoreCounts rows;
  const std::pair<std::string_view, uint64_t*> queries[] = {
      {"SELECT COUNT(*) FROM decks", &rows.decks},
      {"SELECT COUNT(*) FROM auth_sessions", &rows.sessions},
      {"SELECT COALESCE(SUM(bytes), 0) FROM deck_bundle_sizes", &rows.stored_bytes},
  };
  // COALESCE makes SUM over no rows 0, and a negative result is clamped to 0 before the cast, so
  // it cannot wrap to a huge uint64_t count.
  for (const auto& [sql, target] : queries) {
    auto value = query_integer(db, sql);
    if (!value) return make_err(std::move(value).error());
    *target = static_cast<uint64_t>(std::max<int64_t>(value.value(), 0));
  }
  for (std::string& problem : kept_figure_problems(kept.value(), rows)) {
    problems.push_back(std::move(problem));
  }
  return Unit{};
}

// A shared download derives the content-only bundle afresh and announces the recorded hash
// and length; the listing's content hash must be that one, and a recorded length its length.
std::optional<std::string> derived_hash_problem(const DeckRecord& deck,
                                                std::string_view study_history) {
  auto derived = content_only_bundle_digest(study_history);
  if (!derived) {
    return "content hash of deck " + deck.deck_uuid +
           " cannot be derived: " + derived.error().message();
  }
  if (derived->hash != deck.content_bundle_hash) {
    return "content hash mismatch for deck " + deck.deck_uuid + ": recorded " +
           deck.content_bundle_hash + ", derived " + derived->hash;
  }
  // A row with no recorded length passes on the hash alone. Recorded 1200 bytes against a derived
  // 1180 reports both numbers.
  if (!deck.content_bundle_length || *deck.content_bundle_length == derived->length) {
    return std::nullopt;
  }
  return "content length mismatch for deck " + deck.deck_uuid + ": recorded " +
         std::to_string(*deck.content_bundle_length) + " bytes, derived " +
         std::to_string(derived->length) + " bytes";
}

// The deck's problem with its bundle file, if any.
Result<std::optional<std::string>, std::string> bundle_problem(const std::filesystem::path& root,
                                                               const DeckRecord& deck) {
  const std::filesystem::path path = root / stored_bundle(deck).relative_path;
  auto mapped = map_file_if_present(path);
  if (!mapped) return make_err(std::move(mapped).error());
  // A missing file is a problem and not an error; only a failure to map a present file stops the
  // check.
  if (!mapped.value()) {
    return std::optional<std::string>("missing bundle file for deck " + deck.deck_uuid + ": " +
                                      path.string());
  }
  return stored_bytes_problem(deck, (*mapped)->bytes(), path.string() + ": ");
}

// As bundle_problem, looking once more at a row that a server may have changed meanwhile.
Result<std::optional<std::string>, std::string> settled_bundle_problem(
    SqliteConnection& db, const std::filesystem::path& root, const DeckRecord& deck) {
  auto problem = bundle_problem(root, deck);
  // The row is read again only when a problem was found. A row that is gone now means the deck was
  // deleted and nothing is reported, and an unchanged row confirms the problem.
  if (!problem || !problem.value()) return problem;
  auto again = lookup_deck(db, deck.deck_uuid);
  if (!again) return make_err(again.error().message());
  if (!again.value()) return std::optional<std::string>();
  if (*again.value() == deck) return problem;
  // A changed row, for example after an upload replaced the file, is checked once more against its
  // new file.
  return bundle_problem(root, *again.value());
}

Result<std::vector<std::string>, std::string> directory_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // A directory that does not exist yields an empty list rather than an error. The names are
  // sorted so that problems come out in a stable order.
  if (error && error != std::errc::no_such_file_or_directory) {
    return make_err("could not read directory: " + path.string() + ": " + error.message());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link is never plain, even one to a regular
  // file, and a failed status read also gives false.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

// The files of a deck directory other than its current bundle and uploads in progress.
Result<Unit, std::string> check_deck_directory(SqliteConnection& db,
                                               const std::filesystem::path& root,
                                               const std::string& uuid, Problems& problems) {
  const std::filesystem::path directory = root / "bundles" / uuid;
  auto names = directory_names(directory);
  if (!names) return make_err(std::move(names).error());
  std::vector<std::string> others;
  for (const std::string& name : names.value()) {
    // Only a plain file with a temporary name is passed over as an upload in progress; every other
    // name, the current bundle included, waits for the row.
    if (!is_temporary_bundle_file_name(name) || !is_plain_file(directory / name)) {
      others.push_back(name);
    }
  }
  // A directory that holds only uploads in progress, or nothing at all, needs no database read.
  if (others.empty()) return Unit{};
  // Read now, not with the first query: an upload may have committed since.
  auto deck = lookup_deck(db, uuid);
  if (!deck) return make_err(deck.error().message());
  if (!deck.value()) {
    problems.push_back("stray deck directory: " + directory.string());
    return Unit{};
  }
  const std::string current = stored_bundle(*deck.value()).relative_path.filename().string();
  for (const std::string& name : others) {
    // Only the row's current bundle file may sit beside temporary files, so an older bundle left
    // behind is reported as stray.
    if (name != current) problems.push_back("stray file: " + (directory / name).string());
  }
  return Unit{};
}

Result<Unit, std::string> check_tree(SqliteConnection& db, const std::filesystem::path& root,
                                     Problems& problems) {
  const std::string database(kDatabaseFileName);
  // The top level may hold only the database with its SQLite journal, WAL and shared-memory files,
  // the storage lock file and bundles/; anything else is stray.
  const std::set<std::string> known = {database,          database + "-journal", database + "-wal",
                                       database + "-shm", kStorageLockFileName,  "bundles"};
  auto top = directory_names(root);
  if (!top) return make_err(std::move(top).error());
  for (const std::string& name : top.value()) {
    if (!known.contains(name)) problems.push_back("stray file: " + (root / name).string());
  }
  auto entries = directory_names(root / "bundles");
  if (!entries) return make_err(std::move(entries).error());
  for (const std::string& name : entries.value()) {
    // Names that start with ".delete-" are passed over without being listed or reported.
    if (name.starts_with(".delete-")) continue;
    const std::filesystem::path path = root / "bundles" / name;
    std::error_code error;
    // Any entry that is not a real directory, a symbolic link included, is stray; only directories
    // are checked against a deck row.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
      problems.push_back("stray file: " + path.string());
      continue;
    }
    // A read error in any one deck directory ends the whole tree check.
    if (auto checked = check_deck_directory(db, root, name, problems); !checked) return checked;
  }
  return Unit{};
}

}  // namespace

std::optional<std::string> stored_bytes_problem(const DeckRecord& deck, std::string_view bytes,
                                                const std::string& where) {
  const StoredBundle stored = stored_bundle(deck);
  const std::string actual = bundle_hash(bytes);
  // The recorded hash is tested first. The content-only derivation runs only for a file that
  // matches it and whose row records a study-history hash, so a mismatch is the only report for
  // that deck.
  if (actual != stored.recorded_hash) {
    return "bundle hash mismatch for deck " + deck.deck_uuid + ": " + where + "recorded " +
           stored.recorded_hash + ", actual " + actual;
  }
  if (!deck.study_history_bundle_hash) return std::nullopt;
  return derived_hash_problem(deck, bytes);
}

// Any read error returns at once and drops the problems found so far; otherwise the full list is
// returned, empty when nothing was found.
Result<std::vector<std::string>, std::string> check_storage(const std::filesystem::path& root) {
  auto db = open_existing_database(root);
  if (!db) return make_err(std::move(db).error());
  Problems problems;
  if (auto checked = check_integrity(db.value(), problems); !checked) {
    return make_err(std::move(checked).error());
  }
  if (auto checked = check_kept_figures(db.value(), problems); !checked) {
    return make_err(std::move(checked).error());
  }
  // The decks are read once, ordered by UUID, and checked outside any transaction, so a server's
  // commits can change rows between checks.
  auto decks = query_decks(db.value(), "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!decks) return make_err(decks.error().message());
  {
    // The block limits the progress line to the deck loop, so it ends before the tree check
    // begins.
    ProgressLine progress("check: decks", decks->size());
    for (const DeckRecord& deck : decks.value()) {
      auto problem = settled_bundle_problem(db.value(), root, deck);
      if (!problem) return make_err(std::move(problem).error());
      if (problem.value()) problems.push_back(std::move(*problem.value()));
      progress.advance();
    }
  }
  if (auto checked = check_tree(db.value(), root, problems); !checked) {
    return make_err(std::move(checked).error());
  }
  return problems;
}

}  // namespace feruna
