#include "admin/storage_backup.h"

#include <system_error>

#include "admin/admin_database.h"
#include "admin/private_files.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {
namespace {

constexpr int kAttempts = 5;

Result<BundleCopySummary, BundleCopyError> backup_once(const std::filesystem::path& root,
                                                       const std::filesystem::path& destination) {
  auto live = open_existing_database(root);
  if (!live) return make_err(BundleCopyError(std::move(live).error()));
  const std::filesystem::path copy_path = destination / kDatabaseFileName;
  if (auto copied = copy_database(live.value(), copy_path); !copied) {
    return make_err(BundleCopyError(std::move(copied).error()));
  }
  auto copy = SqliteConnection::open_existing(copy_path.string());
  if (!copy) return make_err(BundleCopyError(copy.error().message()));
  return copy_bundle_files(copy.value(), root, destination, "backup: decks");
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
  std::string problem;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto done = backup_once(root, destination);
    if (done) return std::move(done).value();
    const bool mismatch = std::holds_alternative<BundleMismatch>(done.error());
    problem = bundle_copy_error_text(done.error(), "bundle file does not match the database");
    // A half-written backup must not pass for one.
    if (auto cleared = clear_destination(destination); !cleared) return make_err(cleared.error());
    if (!mismatch) break;
  }
  return make_err(problem);
}

}  // namespace feruna
