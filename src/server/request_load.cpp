/*
 * Gathers the permit count and the body-budget bytes, each with its limit, into one RequestLoad
 * for the metrics page.
 */
#include "server/request_load.h"

namespace feruna {

RequestLoad request_load(const RequestPermits& permits, const BodyBudget& budget) {
  return {permits.active(), permits.max(), budget.held(), budget.capacity()};
}

}  // namespace feruna
