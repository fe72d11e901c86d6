#pragma once
// The path rules for names of entries in a bundle: which names are safe, and when two names
// denote the same path.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace feruna {

// The entry's path: the name split at "/", empty parts dropped, "." parts dropped unless
// first. "a/b", "a//b", "a/./b" and "a/b/" all give {"a", "b"}.
std::vector<std::string_view> bundle_entry_components(std::string_view name);

// Checks a stored entry name and returns its components. The failure is the whole message:
//   "bundle entry names must not be empty"
//   "bundle entry uses a backslash path separator: {name}"
//   "bundle entry has an unsafe path: {name}" (NUL, leading "/", climbing above the root,
//       a "." first component, any ".." component)
//   "bundle entry is not valid Unicode: {name}"
//   "bundle entry contains an unsupported path component: {name}" (control characters or
//       one of  " * / : < > ? \ |)
// Components are checked one after the other, each against all three component rules.
// {name} is the stored name with invalid UTF-8 shown as U+FFFD.
Result<std::vector<std::string_view>, std::string> check_bundle_entry_name(std::string_view name);

}  // namespace feruna
