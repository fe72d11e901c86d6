#pragma once
// Form posts that start a browser flow are taken only from the server's own pages: a page
// of another site must not start a login or a deletion in a visitor's browser.

#include "base/result.h"
#include "http/http_request.h"
#include "web/instance_authorization.h"

namespace feruna {

// Whether the browser says the post comes from another site: its "origin" header names
// another origin than public_origin (compared without ASCII case and default port; "null",
// and any origin while the public host is unknown, count as another), or its
// "sec-fetch-site" header is "cross-site". Posts without these headers (older browsers,
// other clients) pass.
bool posted_from_another_site(const HttpRequest& request);

// The flow's error page with 403 "sync form was submitted from another site" when
// posted_from_another_site.
Result<Unit, HttpResponse> require_same_site_post(const HttpRequest& request, ErrorPage error_page);

}  // namespace feruna
