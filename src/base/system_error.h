#pragma once
// SystemError: the errno value of a failed system call, carried as the error of a Result.

#include <string>

#include "base/system_error_text.h"

namespace feruna {

struct SystemError {
  int number = 0;

  // The operating system's text for it, for example "No such file or directory".
  std::string text() const { return system_error_text(number); }
  bool operator==(const SystemError&) const = default;
};

}  // namespace feruna
