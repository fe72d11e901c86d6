/*
 * Writes the progress line to standard error, checking once at construction whether standard error
 * is a terminal. Otherwise show returns at once.
 */
#include "admin/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace feruna {

ProgressLine::ProgressLine(std::string label, size_t total)
    : label_(std::move(label)), total_(total), terminal_(::isatty(STDERR_FILENO) == 1) {
  show();
}

ProgressLine::~ProgressLine() {
  if (terminal_) std::fputs("\n", stderr);
}

void ProgressLine::advance() {
  ++done_;
  show();
}

void ProgressLine::show() const {
  if (!terminal_) return;
  std::fprintf(stderr, "\r%s %zu/%zu", label_.c_str(), done_, total_);
  std::fflush(stderr);
}

}  // namespace feruna
