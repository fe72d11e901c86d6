#include "admin/account_export.h"

#include <optional>

#include "admin/private_files.h"
#include "admin/progress_line.h"
#include "base/result.h"
#include "web/account_export_archive.h"

namespace feruna {

Result<size_t, std::string> export_account(SyncStore& store, const std::string& identity,
                                           const std::filesystem::path& destination) {
  std::string archive;
  std::optional<ProgressLine> progress;
  auto exported = write_account_export(
      store, identity,
      [&](std::string_view bytes) -> Result<Unit, std::string> {
        archive.append(bytes);
        return Unit{};
      },
      [&](size_t, size_t total) {
        if (!progress) progress.emplace("export: decks", total);
        progress->advance();
      });
  progress.reset();
  if (!exported) return make_err("could not build export archive: " + exported.error());
  if (auto written = write_private_file(destination, archive); !written) {
    return make_err(written.error());
  }
  return exported.value();
}

}  // namespace feruna
