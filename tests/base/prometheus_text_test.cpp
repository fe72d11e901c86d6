/*
 * Tests the Prometheus text helpers: seconds_text prints microseconds as seconds without trailing
 * zeros, PrometheusText writes HELP and TYPE lines and samples with escaped label values, and a
 * DurationHistogram snapshot becomes cumulative buckets, a sum and a count.
 */
#include "base/prometheus_text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace feruna {
namespace {

TEST(PrometheusText, SecondsText) {
  const struct {
    uint64_t microseconds;
    const char* text;
  } cases[] = {{0, "0"},       {1, "0.000001"},  {5000, "0.005"},    {250000, "0.25"},
               {1000000, "1"}, {2500000, "2.5"}, {120000000, "120"}, {3000123, "3.000123"}};
  // For example 5000 becomes 0.005, while 3000123 keeps all six fractional digits as 3.000123.
  for (const auto& c : cases) EXPECT_EQ(seconds_text(c.microseconds), c.text) << c.microseconds;
}

TEST(PrometheusText, FamiliesAndSamplesWithEscapedLabels) {
  PrometheusText out;
  out.family("x_total", "counter", "Things.");
  out.sample("x_total", {}, 0);
  // The quote, backslash and newline in the label value must come out escaped, and the largest
  // 64-bit count prints in full.
  out.sample("x_total", {{"a", "plain"}, {"b", "q\"uote\\back\nline"}}, 18446744073709551615u);
  EXPECT_EQ(out.text(),
            "# HELP x_total Things.\n"
            "# TYPE x_total counter\n"
            "x_total 0\n"
            "x_total{a=\"plain\",b=\"q\\\"uote\\\\back\\nline\"} 18446744073709551615\n");
}

TEST(PrometheusText, HistogramIsCumulativeWithMatchingCount) {
  DurationHistogram histogram;
  using std::chrono::microseconds;
  for (const auto duration : {microseconds(-3), microseconds(5000), microseconds(5001),
                              microseconds(700000), microseconds(200000000)}) {
    // Each bucket counts durations up to and including its bound: -3 and 5000 microseconds fall in
    // le 0.005, 5001 first counts in 0.01, and 200 seconds only in +Inf. The -3 adds nothing to
    // the sum, since 5000 + 5001 + 700000 + 200000000 microseconds is 200.710001 seconds.
    histogram.observe(duration);
  }
  PrometheusText out;
  out.histogram("h_seconds", histogram.snapshot());
  EXPECT_EQ(out.text(),
            "h_seconds_bucket{le=\"0.005\"} 2\n"
            "h_seconds_bucket{le=\"0.01\"} 3\n"
            "h_seconds_bucket{le=\"0.025\"} 3\n"
            "h_seconds_bucket{le=\"0.05\"} 3\n"
            "h_seconds_bucket{le=\"0.1\"} 3\n"
            "h_seconds_bucket{le=\"0.25\"} 3\n"
            "h_seconds_bucket{le=\"0.5\"} 3\n"
            "h_seconds_bucket{le=\"1\"} 4\n"
            "h_seconds_bucket{le=\"2.5\"} 4\n"
            "h_seconds_bucket{le=\"5\"} 4\n"
            "h_seconds_bucket{le=\"10\"} 4\n"
            "h_seconds_bucket{le=\"30\"} 4\n"
            "h_seconds_bucket{le=\"60\"} 4\n"
            "h_seconds_bucket{le=\"120\"} 4\n"
            "h_seconds_bucket{le=\"+Inf\"} 5\n"
            "h_seconds_sum 200.710001\n"
            "h_seconds_count 5\n");
}

}  // namespace
}  // namespace feruna
