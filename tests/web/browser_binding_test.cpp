// Each browser flow through the router, as one browser (the fixture's cookie jar) and as
// others: only the browser that posted a flow's form finishes it, and a form posted from
// another site starts nothing.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "support/login_flow_fixture.h"
#include "sync/account_service.h"

namespace feruna {
namespace {

using testing_support::Headers;

struct Flow {
  std::string name;
  std::string form_path;
  std::string callback_path;
  std::string error_title;  // of the flow's error page
  std::string unknown;      // the callback's text for an unknown login
};

const Flow kRegistration{"registration", "/auth/fedi/register", "/auth/fedi/callback",
                         "Feruna Sync Registration Error",
                         "sync login token was not found or has already been used"};
const Flow kDevice{"device authorisation", "/auth/fedi/authorize", "/auth/fedi/authorize/callback",
                   "Feruna Sync Registration Error",
                   "sync login token was not found or has already been used"};
const Flow kDeletion{"deletion", "/auth/fedi/delete", "/auth/fedi/delete/callback",
                     "Feruna Sync Account Deletion Error",
                     "sync account deletion token was not found or has already been used"};
const Flow kFlows[] = {kRegistration, kDevice, kDeletion};

class BrowserBinding : public testing_support::LoginFlowFixture {
 protected:
  void SetUp() override {
    LoginFlowFixture::SetUp();
    // Device authorisation needs an account; this browser's jar then holds its cookie.
    ASSERT_FALSE(register_account().empty());
  }

  // The form post that starts `flow`, with a fresh login token where the flow needs one.
  HttpResponse post_flow_form(const Flow& flow, Headers headers = {}) {
    if (flow.form_path == kDeletion.form_path) {
      return post_form(flow.form_path,
                       "fedi_account=ada%40social.example&deletion_confirmation=yes", headers);
    }
    const std::string token =
        start_login(flow.form_path == kDevice.form_path ? "device-browser-start" : "browser-start");
    return post_form(
        flow.form_path,
        "login_token=" + token + "&fedi_instance=ada%40social.example&privacy_acceptance=yes",
        headers);
  }

  static std::string callback_target(const Flow& flow, const HttpResponse& redirect) {
    const std::string& location = redirect.headers.at("location");
    return flow.callback_path + "?state=" + location.substr(location.find("&state=") + 7) +
           "&code=good-code";
  }

  static void expect_unknown(const Flow& flow, const HttpResponse& answer, const char* who) {
    EXPECT_EQ(answer.status, ResponseStatus::BadRequest) << flow.name << ", " << who;
    EXPECT_NE(answer.body.find("<title>" + flow.error_title + "</title>"), std::string::npos)
        << flow.name << ", " << who;
    EXPECT_NE(answer.body.find("<p>" + flow.unknown + "</p>"), std::string::npos)
        << flow.name << ", " << who << ": " << answer.body;
  }
};

TEST_F(BrowserBinding, OnlyTheBrowserThatPostedTheFormFinishesTheFlow) {
  for (const Flow& flow : kFlows) {
    const HttpResponse redirect = post_flow_form(flow);
    ASSERT_EQ(redirect.status, ResponseStatus::SeeOther) << flow.name << ": " << redirect.body;
    const std::string callback = callback_target(flow, redirect);
    const int finishes = provider_->finishes;

    expect_unknown(flow, send_elsewhere("GET", callback), "no cookie");
    expect_unknown(
        flow,
        send("GET", callback, {{"cookie", "__Host-feruna-sync-login=" + std::string(64, 'a')}}),
        "another browser's cookie");
    expect_unknown(flow, send("GET", callback, {{"cookie", "__Host-feruna-sync-login="}}),
                   "an empty cookie");
    // The cookie under the plain-http name is not read over https.
    expect_unknown(flow, send("GET", callback, {{"cookie", cookie_.substr(7)}}),
                   "the cookie under the http name");
    EXPECT_EQ(provider_->finishes, finishes) << flow.name << ": the instance was contacted";

    // None of the attempts above used the login up.
    const HttpResponse done = send("GET", callback);
    EXPECT_EQ(done.status, ResponseStatus::Ok) << flow.name << ": " << done.body;
    EXPECT_EQ(provider_->finishes, finishes + 1) << flow.name;
  }
}

TEST_F(BrowserBinding, EachPostSetsAFreshNonceCookieAndNothingElseChanges) {
  const std::regex https_cookie(
      "__Host-feruna-sync-login=[0-9a-f]{64}; Path=/; Max-Age=900; Secure; HttpOnly; "
      "SameSite=Lax");
  const std::regex http_cookie(
      "feruna-sync-login=[0-9a-f]{64}; Path=/sync/auth/fedi; Max-Age=900; HttpOnly; "
      "SameSite=Lax");
  const Headers behind_http_proxy = {{"x-feruna-request-scheme", "http"},
                                     {"x-feruna-script-name", "/sync/"}};
  std::set<std::string> nonces;
  for (const Flow& flow : kFlows) {
    for (const Headers& proxy : {Headers{}, behind_http_proxy}) {
      const HttpResponse redirect = post_flow_form(flow, proxy);
      ASSERT_EQ(redirect.status, ResponseStatus::SeeOther) << flow.name << ": " << redirect.body;
      const std::string& cookie = redirect.headers.at("set-cookie");
      EXPECT_TRUE(std::regex_match(cookie, proxy.empty() ? https_cookie : http_cookie))
          << flow.name << ": " << cookie;
      nonces.insert(cookie.substr(cookie.find('=') + 1, 64));
      // The answer is the 303 it always was, with the cookie added.
      HttpResponse without_cookie = redirect;
      without_cookie.headers.erase("set-cookie");
      EXPECT_EQ(without_cookie, redirect_response(redirect.headers.at("location"))) << flow.name;
      // Behind the proxy the callback is reached with the proxy's headers and the http name.
      Headers callback_headers = proxy;
      const HttpResponse done =
          send("GET", callback_target(flow, redirect), std::move(callback_headers));
      EXPECT_EQ(done.status, ResponseStatus::Ok) << flow.name << ": " << done.body;
    }
  }
  EXPECT_EQ(nonces.size(), 6u);
}

// Posting a login's form again rebinds it to the new nonce; the earlier cookie no longer
// finishes it, even in the same login.
TEST_F(BrowserBinding, PostingAgainMovesTheLoginToTheNewCookie) {
  const std::string token = start_login("device-browser-start");
  const std::string form = "login_token=" + token + "&fedi_instance=ada%40social.example";
  ASSERT_EQ(post_form("/auth/fedi/authorize", form).status, ResponseStatus::SeeOther);
  const std::string first = cookie_;
  ASSERT_EQ(post_form("/auth/fedi/authorize", form).status, ResponseStatus::SeeOther);
  ASSERT_NE(cookie_, first);
  const std::string callback = "/auth/fedi/authorize/callback?state=" + token + "&code=good-code";
  expect_unknown(kDevice, send("GET", callback, {{"cookie", first}}), "the first cookie");
  EXPECT_EQ(send("GET", callback).status, ResponseStatus::Ok);
}

TEST_F(BrowserBinding, FormsPostedFromAnotherSiteAreRefused) {
  struct Case {
    Headers headers;
    bool refused;
  };
  const Case cases[] = {
      {{{"origin", "https://evil.example"}}, true},
      {{{"origin", "null"}}, true},
      {{{"origin", "http://sync.example"}}, true},  // the public scheme is https
      {{{"origin", "https://sync.example:8443"}}, true},
      {{{"sec-fetch-site", "cross-site"}}, true},
      {{{"sec-fetch-site", "cross-site"}, {"origin", "https://sync.example"}}, true},
      {{{"sec-fetch-site", "same-site"}, {"origin", "https://www.sync.example"}}, true},
      {{{"origin", "https://sync.example"}}, false},
      {{{"origin", "HTTPS://Sync.Example:443"}, {"sec-fetch-site", "same-origin"}}, false},
      {{{"origin", "http://sync.example:80"}, {"x-forwarded-proto", "http"}}, false},
      {{{"sec-fetch-site", "none"}}, false},
  };
  for (const Flow& flow : kFlows) {
    for (const Case& c : cases) {
      const std::string described =
          flow.name + " with " + c.headers.begin()->first + ": " + c.headers.begin()->second;
      const int starts = provider_->starts;
      const HttpResponse answer = post_flow_form(flow, c.headers);
      if (!c.refused) {
        EXPECT_EQ(answer.status, ResponseStatus::SeeOther) << described << ": " << answer.body;
        continue;
      }
      EXPECT_EQ(answer.status, ResponseStatus::Forbidden) << described;
      EXPECT_NE(answer.body.find("<title>" + flow.error_title + "</title>"), std::string::npos)
          << described;
      EXPECT_NE(answer.body.find("<p>sync form was submitted from another site</p>"),
                std::string::npos)
          << described << ": " << answer.body;
      EXPECT_FALSE(answer.headers.contains("set-cookie")) << described;
      EXPECT_EQ(provider_->starts, starts) << described << ": the instance was contacted";
    }
  }
}

// The refusal comes first: a closed registration or a broken form still says where the
// post came from, and nothing of the form is read.
TEST_F(BrowserBinding, TheCrossSiteRefusalComesBeforeEveryOther) {
  make_state(PrivacyNoticeConfig{});  // public and unconfigured: registration closed
  const HttpResponse answer =
      send("POST", "/auth/fedi/register", {{"origin", "https://evil.example"}}, "x=%");
  EXPECT_EQ(answer.status, ResponseStatus::Forbidden);
  EXPECT_NE(answer.body.find("<p>sync form was submitted from another site</p>"), std::string::npos)
      << answer.body;
}

}  // namespace
}  // namespace feruna
