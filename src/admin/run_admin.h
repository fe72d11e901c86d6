#pragma once
// run_admin: the whole of feruna-sync-admin after the process starts. Results go to
// standard output, "error: {text}" lines and the progress line to standard error.

#include <string>
#include <vector>

namespace feruna {

// Returns the exit status: kAdminExitOk, kAdminExitProblem (a problem found, or the
// operation failed) or kAdminExitUsage (after "error: {text}" and a pointer to --help).
int run_admin(const std::vector<std::string>& arguments);

}  // namespace feruna
