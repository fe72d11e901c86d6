#pragma once
// A file without a name in the system's temporary directory, for bytes that must not stay in
// memory and must not outlive the process however it ends.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// The system's temporary directory as std::filesystem finds it ($TMPDIR first), else /tmp.
std::filesystem::path temporary_directory();

// A new empty file in `directory`, open for reading and writing (close-on-exec): O_TMPFILE
// where the filesystem has it; elsewhere a file named `{prefix}XXXXXX` and removed at once.
// Fails with the errno of open, mkostemp or unlink.
Result<UniqueFd, int> open_unnamed_file(const std::filesystem::path& directory,
                                        std::string_view prefix);

}  // namespace feruna
