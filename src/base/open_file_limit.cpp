/*
 * Lifts the soft RLIMIT_NOFILE to the hard limit, and skips the call when it is already there.
 */
#include "base/open_file_limit.h"

#include <sys/resource.h>

namespace feruna {

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace feruna
