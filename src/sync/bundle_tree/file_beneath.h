#pragma once
// Opening a stored file below the storage root in one walk of the kernel, for the reads that
// happen on every request: what the component-by-component checks of storage_root.h and
// storage_checks.h establish, without their stat and realpath calls.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// Opens `relative` (components separated by '/') below the directory `root` for reading,
// the kernel refusing a symlink anywhere on the way, the root itself included, and any step
// out of the root; the file must be a regular file, whose stat `info` receives. Fails with an
// errno: ENOSYS or EPERM where the kernel or a sandbox lacks openat2, ELOOP for a symlink,
// EINVAL for anything but a regular file. Callers fall back to the checked walk on any
// failure, so that every refusal reads as it does there.
Result<UniqueFd, int> open_regular_file_beneath(const std::filesystem::path& root,
                                                std::string_view relative, struct stat& info);

}  // namespace feruna
