#pragma once
// Who should own a restored storage root. A restore run as root would otherwise leave files
// only root can open, and the service user's server could not start on them; the root
// directory that the service's set-up made (or, when absent, the directory it is made in)
// already names the right user.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace feruna {

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Only for a process running as root: the owner of `root`, or of its nearest existing
// ancestor when it is absent; none otherwise. Error: "could not inspect {path}: {error}".
Result<std::optional<FileOwner>, std::string> owner_for_restore(const std::filesystem::path& root);

// Gives `root` and everything below it to `owner`, never following a symbolic link.
// Error: "could not change the owner of {path}: {error}".
Result<Unit, std::string> give_tree_to(const std::filesystem::path& root, const FileOwner& owner);

}  // namespace feruna
