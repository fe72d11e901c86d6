#pragma once
// Files and directories the admin tool writes: owner-only, as the server keeps its storage,
// and flushed so that a finished backup or restore survives a power loss.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/mapped_file.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// Errors below are "{context}: {path}: {system error}".

// Creates `path` and its missing parents (0700); an existing directory is fine.
Result<Unit, std::string> make_private_directory(const std::filesystem::path& path);

// Creates the new file `path` (0600, refused when it exists) for writing.
Result<UniqueFd, std::string> create_private_file(const std::filesystem::path& path);

// Flushes and closes a file that create_private_file made.
Result<Unit, std::string> close_private_file(UniqueFd file, const std::filesystem::path& path);

// Writes `bytes` to the new file `path` (0600, refused when it exists) and flushes it.
Result<Unit, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes);

// The file `path` mapped read-only, never through a symbolic link; none when absent. Bundle
// files are large and only ever replaced by rename, so they are read through the page cache
// rather than copied into the tool's memory.
Result<std::optional<MappedFile>, std::string> map_file_if_present(
    const std::filesystem::path& path);

// Whether `path` is absent or an empty directory, ignoring entries named in `ignored`.
// Anything else that is not a directory counts as not empty.
Result<bool, std::string> is_absent_or_empty(const std::filesystem::path& path,
                                             std::initializer_list<std::string_view> ignored = {});

}  // namespace feruna
