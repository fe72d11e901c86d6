#pragma once
// Which entries of the bundle tree may still belong to a running operation. Temporary files
// and delete tombstones carry the process id of their maker. The storage-root lock keeps
// every other server process away, so an entry of another process id is a leftover of a
// process that has ended and can be cleared at once; an entry of this process may be the
// work of a request in flight and is left alone for the grace period. Names without those
// fields, and entries of an earlier process that happened to have this process id, fall
// back to the grace period.

#include <cstdint>
#include <optional>

namespace feruna {

// A running upload's temporary file and its installed next-revision file exist before its
// transaction commits; anything younger than this may still belong to one.
inline constexpr int64_t kInFlightGraceSeconds = 3600;

// True when `then` lies at least the grace period before `now`; false for later times and
// when the difference overflows.
bool older_than_grace(int64_t now, int64_t then);

// True when the entry was made by this process and its {seconds} field lies less than the
// grace period before `now` (or after it). False for another process's entry (that process
// has ended), an older one, and one whose fields are missing or unreadable: this process
// names every entry with both.
bool may_be_in_flight(std::optional<int64_t> pid, std::optional<int64_t> seconds, int64_t now);

}  // namespace feruna
