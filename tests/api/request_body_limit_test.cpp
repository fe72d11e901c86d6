/*
 * Checks the request body cap that request_body_limit derives from SyncLimits.
 */
#include "api/request_body_limit.h"

#include <gtest/gtest.h>

#include <optional>

namespace feruna {
namespace {

TEST(RequestBodyLimit, TwiceTheBundleLimitCappedBy512MiBAndTheQuotas) {
  // Builds limits with only the bundle size and the two storage quotas set.
  const auto limits = [](std::optional<uint64_t> bundle, std::optional<uint64_t> owner,
                         std::optional<uint64_t> total) {
    SyncLimits result;
    result.max_bundle_bytes = bundle;
    result.max_storage_bytes_per_owner = owner;
    result.max_storage_bytes_total = total;
    return result;
  };
  // Twice the bundle limit, at most 536870912 (512 MiB), then no more than either quota. For
  // example, 1000 gives 2000, and 1000 with a per-owner quota of 1500 gives 1500. Adding a total
  // quota of 700 gives 700. No bundle limit, or UINT64_MAX, where doubling cannot fit, gives
  // 536870912. 0 gives 0, and larger quotas such as 5000 and 9000 leave 2000.
  const struct {
    SyncLimits limits;
    uint64_t expected;
  } cases[] = {
      {SyncLimits{}, 536870912},
      {limits(1000, std::nullopt, std::nullopt), 2000},
      {limits(std::nullopt, std::nullopt, std::nullopt), 536870912},
      {limits(UINT64_MAX, std::nullopt, std::nullopt), 536870912},
      {limits(0, std::nullopt, std::nullopt), 0},
      {limits(1000, 1500, std::nullopt), 1500},
      {limits(1000, 1500, 700), 700},
      {limits(1000, 5000, 9000), 2000},
  };
  for (const auto& c : cases) EXPECT_EQ(request_body_limit(c.limits), c.expected);
}

}  // namespace
}  // namespace feruna
