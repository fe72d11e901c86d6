#pragma once
// PrometheusText: builds a page in the Prometheus text exposition format (version 0.0.4).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration_histogram.h"

namespace feruna {

// "text/plain; version=0.0.4; charset=utf-8"
inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

using MetricLabel = std::pair<std::string_view, std::string_view>;

class PrometheusText {
 public:
  // "# HELP {name} {help}" and "# TYPE {name} {type}"; the help is a fixed text without
  // backslashes or line feeds.
  void family(std::string_view name, std::string_view type, std::string_view help);
  // "{name}{label="value",...} {value}", or without braces when there are no labels. Label
  // values are escaped (backslash, double quote, line feed).
  void sample(std::string_view name, std::initializer_list<MetricLabel> labels, uint64_t value);
  // As sample, the value written as seconds_text(microseconds).
  void seconds_sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                      uint64_t microseconds);
  // A histogram family's samples in seconds: "{name}_bucket{labels,le="..."}" cumulative for
  // every bound and "+Inf", then "{name}_sum{labels}" and "{name}_count{labels}".
  void histogram(std::string_view name, const DurationHistogram::Snapshot& snapshot,
                 std::initializer_list<MetricLabel> labels = {});

  const std::string& text() const { return text_; }

 private:
  void append_sample(std::string_view name, std::span<const MetricLabel> labels,
                     std::string_view value);

  std::string text_;
};

// Microseconds as seconds in the shortest decimal form: 5000 -> "0.005", 2500000 -> "2.5",
// 0 -> "0".
std::string seconds_text(uint64_t microseconds);

}  // namespace feruna
