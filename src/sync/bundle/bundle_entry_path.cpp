/*
 * Splits bundle entry names at "/" and checks them against path rules. check_bundle_entry_name
 * first rejects faults of the whole name: empty, backslash, NUL, a leading slash, or climbing
 * above the root. It then normalizes the name with bundle_entry_components and checks each
 * component for ".", "..", invalid UTF-8 and unsupported characters.
 */
#include "sync/bundle/bundle_entry_path.h"

#include "base/unicode_text.h"
#include "base/utf8_pieces.h"

namespace feruna {
namespace {

// Returns at least one part and keeps empty parts. "a//b/" gives {"a", "", "b", ""}, and "" gives
// {""}.
std::vector<std::string_view> split_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Walking the parts, ".." goes one level up; going above the top is climbing.
bool climbs_above_root(std::string_view name) {
  // For example, "a/../../b" goes to depth 1 and back to 0, and the second ".." at depth 0 returns
  // true. "a/.." returns false.
  size_t depth = 0;
  for (std::string_view part : split_parts(name)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      ++depth;
    } else if (depth == 0) {
      return true;
    } else {
      --depth;
    }
  }
  return false;
}

bool is_unsupported_character(char32_t c) {
  // Covers the C0 controls, including NUL and tab, and the range from 0x7F to 0x9F.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool has_unsupported_character(std::string_view component) {
  for (const Utf8Piece& piece : Utf8Pieces(component)) {
    // A piece that is not valid UTF-8 also counts as unsupported.
    if (!piece.valid || is_unsupported_character(piece.code_point)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> bundle_entry_components(std::string_view name) {
  std::vector<std::string_view> components;
  bool first = true;
  for (std::string_view part : split_parts(name)) {
    // Only a leading "." is kept, so the caller can still reject "./a", while "a/./b" gives {"a",
    // "b"}.
    if (!part.empty() && (part != "." || first)) components.push_back(part);
    first = false;
  }
  return components;
}

Result<std::vector<std::string_view>, std::string> check_bundle_entry_name(std::string_view name) {
  if (name.empty()) return make_err(std::string("bundle entry names must not be empty"));
  const std::string shown = utf8_lossy(name);
  // Tested before the path rules, so "..\\a" gets the backslash message rather than the unsafe
  // one.
  if (name.find('\\') != std::string_view::npos) {
    return make_err("bundle entry uses a backslash path separator: " + shown);
  }
  const std::string unsafe = "bundle entry has an unsafe path: " + shown;
  // Works on the raw name, before normalization drops its "." parts and empty parts.
  if (name.find('\0') != std::string_view::npos || name.front() == '/' || climbs_above_root(name)) {
    return make_err(unsafe);
  }
  std::vector<std::string_view> components = bundle_entry_components(name);
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    // ".." can still arrive here from a name that never climbs, such as "a/../b". It is rejected
    // anyway.
    if ((i == 0 && component == ".") || component == "..") return make_err(unsafe);
    if (!is_valid_utf8(component)) return make_err("bundle entry is not valid Unicode: " + shown);
    if (has_unsupported_character(component)) {
      return make_err("bundle entry contains an unsupported path component: " + shown);
    }
  }
  return components;
}

}  // namespace feruna
