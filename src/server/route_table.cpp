#include "server/route_table.h"

#include <array>

#include "api/deck_listing_handlers.h"
#include "api/deletion_handlers.h"
#include "api/download_handler.h"
#include "api/health_check.h"
#include "api/upload_handler.h"
#include "web/account_deletion_pages.h"
#include "web/device_login_callbacks.h"
#include "web/device_login_start.h"
#include "web/home_page.h"
#include "web/login_form_submission.h"
#include "web/login_pages.h"
#include "web/login_poll.h"
#include "web/privacy_pages.h"

namespace feruna {

std::span<const Route> route_table() {
  static constexpr std::array kRoutes = {
      Route{"GET", "", false, home_page},
      Route{"GET", "privacy", false, privacy_page},
      Route{"GET", "api/v1/health", false, health_check},
      Route{"GET", "api/v1/privacy", false, privacy_notice_json},
      Route{"GET", "api/v1/quota", false, quota},
      Route{"GET", "api/v1/decks", false, list_public},
      Route{"GET", "api/v1/me/decks", false, list_mine},
      Route{"GET", "api/v1/decks/{uuid}", false, deck_details},
      Route{"GET", "api/v1/decks/{uuid}/download", true, download},
      Route{"POST", "api/v1/decks/{uuid}/upload", false, upload},
      Route{"DELETE", "api/v1/decks/{uuid}", false, delete_deck_endpoint},
      Route{"POST", "api/v1/auth/logout", false, logout},
      Route{"POST", "api/v1/auth/logout-all", false, logout_all},
      Route{"POST", "api/v1/auth/fedi/browser-start", false, registration_browser_start},
      Route{"POST", "api/v1/auth/fedi/device-browser-start", false, device_browser_start},
      Route{"POST", "api/v1/auth/fedi/poll", false, login_poll},
      Route{"GET", "auth/fedi/register", true, registration_page},
      Route{"POST", "auth/fedi/register", false, registration_form_submission},
      Route{"GET", "auth/fedi/authorize", true, device_authorization_page},
      Route{"POST", "auth/fedi/authorize", false, device_authorization_form_submission},
      Route{"GET", "auth/fedi/callback", true, registration_callback},
      Route{"GET", "auth/fedi/authorize/callback", true, device_authorization_callback},
      Route{"GET", "auth/fedi/delete", false, account_deletion_page},
      Route{"POST", "auth/fedi/delete", false, account_deletion_submission},
      Route{"GET", "auth/fedi/delete/callback", true, account_deletion_callback},
  };
  return kRoutes;
}

}  // namespace feruna
