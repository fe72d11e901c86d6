/*
 * Keeps the routes in one static array of method, path without a leading slash, a flag and
 * handler, so the returned span stays valid for the process.
 */
#include "sync_http/route_table.h"

#include <array>

#include "sync_http/health_check.h"
#include "sync_http/home_page.h"
#include "sync_http/privacy_pages.h"

namespace feruna {

std::span<const Route> route_table() {
  static constexpr std::array kRoutes = {
      Route{"GET", "", false, home_page},
      Route{"GET", "privacy", false, privacy_page},
      Route{"GET", "api/v1/health", false, health_check},
      Route{"GET", "api/v1/privacy", false, privacy_notice_json},
  };
  return kRoutes;
}

}  // namespace feruna
