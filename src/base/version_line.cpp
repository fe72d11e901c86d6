/*
 * Builds the program name, a space and the build version, adding the revision in parentheses only
 * when one is known.
 */
#include <string>
#include <string_view>

#include "base/build_info.h"

namespace feruna {

std::string version_line(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += build_version();
  if (!build_revision().empty()) {
    line += " (";
    line += build_revision();
    line += ')';
  }
  return line;
}

}  // namespace feruna
