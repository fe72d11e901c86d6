/*
 * Saves an account archive to a new private file and removes that file again when the write or the
 * close fails, so a failed export leaves no partial file.
 */
#include "admin/account_export.h"

#include <unistd.h>

#include "admin/private_files.h"

namespace feruna {

Result<size_t, std::string> save_account_export(const std::filesystem::path& destination,
                                                const AccountSnapshotSource& source) {
  FERUNA_TRY(auto file, create_private_file(destination));
  auto written = write_account_export(file.get(), destination.string(), source);
  // The close runs only after a good write; the first failure decides the returned error, and on
  // success the deck count comes from the write.
  Result<Unit, std::string> saved = Unit{};
  if (written) {
    saved = close_private_file(std::move(file), destination);
  } else {
    saved = make_err(std::move(written).error());
  }
  if (saved) return written->decks;
  ::unlink(destination.c_str());
  return make_err(std::move(saved).error());
}

}  // namespace feruna
