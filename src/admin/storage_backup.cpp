#include "admin/storage_backup.h"

#include <optional>
#include <system_error>

#include "admin/admin_database.h"
#include "admin/bundle_staging.h"
#include "admin/private_files.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {
namespace {

// Linking takes milliseconds, so an upload replacing a file in that window is rare; a few
// fresh snapshots settle it.
constexpr int kAttempts = 5;

// The database copied into DEST, open, with every bundle it names linked into `staging`;
// nothing when a named file went away between the two (try again with a new snapshot).
Result<std::optional<SqliteConnection>, BundleCopyError> snapshot_and_stage(
    const std::filesystem::path& root, const std::filesystem::path& destination,
    BundleStaging& staging) {
  auto live = open_existing_database(root);
  if (!live) return make_err(BundleCopyError(std::move(live).error()));
  const std::filesystem::path copy_path = destination / kDatabaseFileName;
  if (auto copied = copy_database(live.value(), copy_path); !copied) {
    return make_err(BundleCopyError(std::move(copied).error()));
  }
  auto copy = SqliteConnection::open_existing(copy_path.string());
  if (!copy) return make_err(BundleCopyError(copy.error().message()));
  auto linked = staging.link_all(copy.value());
  if (!linked) return make_err(BundleCopyError(std::move(linked).error()));
  if (!linked.value()) return std::optional<SqliteConnection>();
  return std::optional<SqliteConnection>(std::move(copy).value());
}

// Empties DEST for the next attempt; it held nothing before the first.
Result<Unit, std::string> clear_destination(const std::filesystem::path& destination) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(destination, error), end; !error && it != end;
       it.increment(error)) {
    std::filesystem::remove_all(it->path(), error);
    if (error) break;
  }
  if (error) {
    return make_err("could not clear backup destination: " + destination.string() + ": " +
                    error.message());
  }
  return Unit{};
}

}  // namespace

Result<BundleCopySummary, std::string> backup_storage(const std::filesystem::path& root,
                                                      const std::filesystem::path& destination) {
  auto empty = is_absent_or_empty(destination);
  if (!empty) return make_err(std::move(empty).error());
  if (!empty.value()) return make_err("backup destination is not empty: " + destination.string());
  if (auto made = make_private_directory(destination); !made) return make_err(made.error());
  BundleStaging staging(root);
  std::string problem;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto staged = snapshot_and_stage(root, destination, staging);
    if (!staged || !staged.value()) {
      // A half-written backup must not pass for one.
      if (auto cleared = clear_destination(destination); !cleared) return make_err(cleared.error());
    }
    if (!staged) return make_err(bundle_copy_error_text(staged.error(), "backup"));
    if (!staged.value()) continue;
    auto done =
        copy_bundle_files(**staged, staging.directory(), root, destination, "backup: decks");
    if (done) return std::move(done).value();
    if (auto cleared = clear_destination(destination); !cleared) return make_err(cleared.error());
    // A deck deleted and made again between snapshot and link reuses a file name; a damaged
    // file stays damaged and ends the attempts with its mismatch.
    const auto* mismatch = std::get_if<BundleMismatch>(&done.error());
    if (mismatch == nullptr) return make_err(std::get<std::string>(done.error()));
    problem = bundle_copy_error_text(*mismatch, "bundle file does not match the database");
  }
  if (!problem.empty()) return make_err(problem);
  return make_err(std::string("bundle files kept changing during ") + std::to_string(kAttempts) +
                  " database snapshots; try again");
}

}  // namespace feruna
