#pragma once
// ProgressLine: "{label} {done}/{total}" rewritten in place on standard error while long
// work runs, only when standard error is a terminal; nothing otherwise, so that logs and
// pipes see only the result.

#include <cstddef>
#include <string>

namespace feruna {

class ProgressLine {
 public:
  ProgressLine(std::string label, size_t total);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Ends the line, so that later output starts on a fresh one.
  ~ProgressLine();

  void advance();

 private:
  void show() const;

  std::string label_;
  size_t total_;
  size_t done_ = 0;
  bool terminal_;
};

}  // namespace feruna
