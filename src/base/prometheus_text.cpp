#include "base/prometheus_text.h"

namespace feruna {

namespace {

void append_label_value(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

}  // namespace

void PrometheusText::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void PrometheusText::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                            uint64_t value) {
  text_.append(name);
  if (labels.size() > 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, label_value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_.append(label).append("=\"");
      append_label_value(text_, label_value);
      text_ += '"';
    }
    text_ += '}';
  }
  text_.append(" ").append(std::to_string(value)).append("\n");
}

void PrometheusText::histogram(std::string_view name, const DurationHistogram::Snapshot& snapshot) {
  const std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < DurationHistogram::kBoundsMicroseconds.size(); ++i) {
    cumulative += snapshot.counts[i];
    sample(bucket, {{"le", seconds_text(DurationHistogram::kBoundsMicroseconds[i])}}, cumulative);
  }
  sample(bucket, {{"le", "+Inf"}}, snapshot.count);
  text_.append(name).append("_sum ").append(seconds_text(snapshot.sum_microseconds)).append("\n");
  sample(std::string(name) + "_count", {}, snapshot.count);
}

std::string seconds_text(uint64_t microseconds) {
  std::string text = std::to_string(microseconds / 1000000);
  const uint64_t fraction = microseconds % 1000000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, 6 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace feruna
