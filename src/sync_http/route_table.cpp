#include "sync_http/route_table.h"

#include <array>

#include "sync_http/health_check.h"

namespace feruna {

std::span<const Route> route_table() {
  static constexpr std::array kRoutes = {
      Route{"GET", "api/v1/health", false, health_check},
  };
  return kRoutes;
}

}  // namespace feruna
