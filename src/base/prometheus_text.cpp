/*
 * Appends metric families and samples to one growing text. family writes the HELP and TYPE lines,
 * while the sample forms each format their value and share append_sample, which writes the name,
 * the escaped labels and the value.
 */
#include "base/prometheus_text.h"

#include <vector>

namespace feruna {

namespace {

// Escapes the three characters the exposition format reserves in label values: backslash, double
// quote and line feed.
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
  append_sample(name, labels, std::to_string(value));
}

void PrometheusText::seconds_sample(std::string_view name,
                                    std::initializer_list<MetricLabel> labels,
                                    uint64_t microseconds) {
  append_sample(name, labels, seconds_text(microseconds));
}

void PrometheusText::histogram(std::string_view name, const DurationHistogram::Snapshot& snapshot,
                               std::initializer_list<MetricLabel> labels) {
  const std::string bucket = std::string(name) + "_bucket";
  std::vector<MetricLabel> bucket_labels(labels);
  // The le label is added last with an empty value and is rewritten for each bucket.
  bucket_labels.emplace_back("le", "");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < DurationHistogram::kBoundsMicroseconds.size(); ++i) {
    cumulative += snapshot.counts[i];
    const std::string bound = seconds_text(DurationHistogram::kBoundsMicroseconds[i]);
    // The label views bound, which is destroyed at the end of each iteration, so the sample must
    // be appended before then.
    bucket_labels.back().second = bound;
    append_sample(bucket, bucket_labels, std::to_string(cumulative));
  }
  bucket_labels.back().second = "+Inf";
  // The +Inf bucket is the total count, which snapshot computes as the sum of all buckets, the
  // last one included.
  append_sample(bucket, bucket_labels, std::to_string(snapshot.count));
  append_sample(std::string(name) + "_sum", labels, seconds_text(snapshot.sum_microseconds));
  append_sample(std::string(name) + "_count", labels, std::to_string(snapshot.count));
}

void PrometheusText::append_sample(std::string_view name, std::span<const MetricLabel> labels,
                                   std::string_view value) {
  text_.append(name);
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, label_value] : labels) {
      // Commas go only between labels, giving {a="1",b="2"}.
      if (!first) text_ += ',';
      first = false;
      text_.append(label).append("=\"");
      append_label_value(text_, label_value);
      text_ += '"';
    }
    text_ += '}';
  }
  text_.append(" ").append(value).append("\n");
}

std::string seconds_text(uint64_t microseconds) {
  std::string text = std::to_string(microseconds / 1000000);
  const uint64_t fraction = microseconds % 1000000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // Pads the fraction to six digits and then drops trailing zeros: 5000 becomes 005000, then 005,
  // giving 0.005. The fraction is nonzero here, so a non-zero digit is always found.
  digits.insert(0, 6 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace feruna
