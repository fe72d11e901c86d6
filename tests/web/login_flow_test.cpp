// Registration, device authorisation and the poll through the router, with the memory store
// and an OAuth provider that contacts no instance.

#include <gtest/gtest.h>

#include "support/login_flow_fixture.h"
#include "web/notice_hash.h"
#include "web/registration_gate.h"

namespace feruna {
namespace {

using nlohmann::json;
using testing_support::complete_public_config;
using testing_support::Headers;

// Each TEST_F below runs on its own fixture object, so tokens, provider_ counters and state built
// by make_state start fresh in every test.
class LoginFlow : public testing_support::LoginFlowFixture {};

// This title appears on every HTML refusal of the registration form.
// RegistrationSubmissionRefusals checks for it so that a plain-text or differently titled answer
// fails.
const std::string kRegistrationPageError = "<title>Feruna Sync Registration Error</title>";

// Both start endpoints answer 201 with the same JSON shape. Only the page differs: browser-start
// points at the registration page and device-browser-start at the device authorisation page. The
// body ignored shows that the starts do not read the request body.
TEST_F(LoginFlow, StartEndpointsAnswerTheTokenAndBrowserUrl) {
  for (const std::string endpoint : {"browser-start", "device-browser-start"}) {
    const HttpResponse started = send("POST", "/api/v1/auth/fedi/" + endpoint, {}, "ignored");
    ASSERT_EQ(started.status, ResponseStatus::Created);
    EXPECT_EQ(started.headers.at("content-type"), "application/json; charset=utf-8");
    const json body = json::parse(started.body);
    const std::string token = body["login_token"];
    // The login token is 32 characters, the same length as the unknown token the poll test uses.
    EXPECT_EQ(token.size(), 32u);
    const std::string page =
        endpoint == "browser-start" ? "/auth/fedi/register" : "/auth/fedi/authorize";
    // The exact body fixes the key order and shows that both URLs are the same relative path
    // carrying the token in the query.
    EXPECT_EQ(started.body, "{\"login_token\":\"" + token + "\",\"authorization_url\":\"" + page +
                                "?login_token=" + token + "\",\"registration_url\":\"" + page +
                                "?login_token=" + token + "\"}");
  }
}

// For each required notice field, clearing only that field from the complete public configuration
// closes every registration entry point with the gate's own reason. The device start and device
// form stay open.
TEST_F(LoginFlow, ClosedRegistrationRefusesStartsPagesAndForms) {
  using Field = std::optional<std::string> PrivacyNoticeConfig::*;
  const Field fields[] = {&PrivacyNoticeConfig::controller_name,
                          &PrivacyNoticeConfig::controller_contact,
                          &PrivacyNoticeConfig::privacy_notice_version,
                          &PrivacyNoticeConfig::data_categories,
                          &PrivacyNoticeConfig::processing_purposes,
                          &PrivacyNoticeConfig::lawful_basis,
                          &PrivacyNoticeConfig::recipients,
                          &PrivacyNoticeConfig::international_transfers,
                          &PrivacyNoticeConfig::retention_policy,
                          &PrivacyNoticeConfig::complaint_contact};
  for (Field field : fields) {
    PrivacyNoticeConfig config = complete_public_config();
    // A pointer to member clears exactly one field per pass, and make_state is handed that altered
    // configuration before any request.
    config.*field = std::nullopt;
    make_state(config);
    // Dereferencing relies on the gate giving a reason for each listed field, and
    // registration_gate_test checks these same ten fields one by one.
    const std::string reason = *registration_block_reason(config);
    const HttpResponse start = send("POST", "/api/v1/auth/fedi/browser-start");
    EXPECT_EQ(start.status, ResponseStatus::Forbidden);
    EXPECT_EQ(start.body, reason);
    // The API start answers in plain text, while the page and form below wrap the same reason in
    // HTML.
    EXPECT_EQ(start.headers.at("content-type"), "text/plain; charset=utf-8");
    const HttpResponse page = send("GET", "/auth/fedi/register?login_token=x");
    EXPECT_EQ(page.status, ResponseStatus::Forbidden);
    EXPECT_NE(page.body.find("<p>" + reason + "</p>"), std::string::npos) << page.body;
    // Token x was never issued, yet the answer is the gate's 403 reason rather than an
    // unknown-token error, so the gate runs before the token is looked up.
    const HttpResponse form = submit_registration("x");
    EXPECT_EQ(form.status, ResponseStatus::Forbidden);
    EXPECT_NE(form.body.find(reason), std::string::npos);
    // Devices of existing accounts can still sign in.
    EXPECT_EQ(send("POST", "/api/v1/auth/fedi/device-browser-start").status,
              ResponseStatus::Created);
    // The device form page renders even for an unissued token, because the page only echoes the
    // token.
    EXPECT_EQ(send("GET", "/auth/fedi/authorize?login_token=x").status, ResponseStatus::Ok);
  }
}

// The form pages take login_token from the query and only echo it into the hidden field. An empty
// value still renders; only a missing parameter or bad percent encoding is refused, and refusals
// are HTML as well.
TEST_F(LoginFlow, FormPagesReadTheTokenFromTheQuery) {
  struct Case {
    std::string target;
    ResponseStatus status;
    std::string text;
  };
  // In %ZZ the characters after the percent sign are not hex, so decoding fails. The value a%22b
  // decodes to a, a double quote and b, and that quote must come back as &quot; inside the value
  // attribute.
  const Case cases[] = {
      {"/auth/fedi/register?login_token=%ZZ", ResponseStatus::BadRequest,
       "registration form contains invalid percent encoding"},
      {"/auth/fedi/register", ResponseStatus::BadRequest, "sync login token is missing"},
      {"/auth/fedi/authorize?other=1", ResponseStatus::BadRequest, "sync login token is missing"},
      {"/auth/fedi/register?login_token=", ResponseStatus::Ok, "name=\"login_token\" value=\"\""},
      {"/auth/fedi/register?login_token=a%22b", ResponseStatus::Ok, "value=\"a&quot;b\""},
      {"/auth/fedi/authorize?login_token=abc", ResponseStatus::Ok, "value=\"abc\""},
  };
  for (const Case& c : cases) {
    const HttpResponse page = send("GET", c.target);
    EXPECT_EQ(page.status, c.status) << c.target;
    EXPECT_NE(page.body.find(c.text), std::string::npos) << c.target << "\n" << page.body;
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  }
}

// Each case breaks one part of an otherwise valid submission against a real issued token, so the
// message shows which check fired.
TEST_F(LoginFlow, RegistrationSubmissionRefusals) {
  const std::string token = start_login();
  struct Case {
    std::string body;
    Headers headers;
    ResponseStatus status;
    std::string text;
  };
  // ok carries a real token and an instance but no privacy_acceptance, so each case appends the
  // acceptance wherever it needs to get past that check.
  const std::string ok = "login_token=" + token + "&fedi_instance=social.example";
  // Only the exact value yes counts as acceptance, so on is refused. fedi_instance=+ decodes to a
  // space and counts as empty. A host with a space leaves no public host for the OAuth callback.
  // %4 lacks its second hex digit.
  const Case cases[] = {
      {ok,
       {{"content-type", "multipart/form-data"}},
       ResponseStatus::BadRequest,
       "registration form used an unsupported content type"},
      {ok + "&privacy_acceptance=yes&x=%4",
       {},
       ResponseStatus::BadRequest,
       "registration form contains truncated percent encoding"},
      {"fedi_instance=social.example&privacy_acceptance=yes",
       {},
       ResponseStatus::BadRequest,
       "sync login token is missing"},
      {"login_token=&fedi_instance=social.example&privacy_acceptance=yes",
       {},
       ResponseStatus::BadRequest,
       "sync login token is missing"},
      {ok, {}, ResponseStatus::BadRequest, "privacy notice acceptance is required before login"},
      {ok + "&privacy_acceptance=on",
       {},
       ResponseStatus::BadRequest,
       "privacy notice acceptance is required before login"},
      {"login_token=" + token + "&fedi_instance=+&privacy_acceptance=yes",
       {},
       ResponseStatus::BadRequest,
       "enter the Fediverse instance or account for registration"},
      {ok + "&privacy_acceptance=yes",
       {{"host", "a b"}},
       ResponseStatus::BadRequest,
       "sync server cannot determine its public host for OAuth callback"},
      {"login_token=never-issued&fedi_instance=social.example&privacy_acceptance=yes",
       {},
       ResponseStatus::BadRequest,
       "sync login token was not found or expired"},
  };
  for (const Case& c : cases) {
    Headers headers = c.headers;
    // The form content type is added after the case's own headers. The multipart case still
    // expects the unsupported-type refusal, so the case's own value is the one the router reads.
    headers.emplace("content-type", "application/x-www-form-urlencoded");
    const HttpResponse answer = send("POST", "/auth/fedi/register", headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // Every refusal, whatever its status, comes back as the registration error page with the
    // message inside a paragraph element.
    EXPECT_NE(answer.body.find(kRegistrationPageError), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("<p>" + c.text + "</p>"), std::string::npos) << answer.body;
  }
}

// The device form answers instance problems as plain text. An http address is refused before the
// provider is asked, so starts stays 0. A provider start failure becomes 502 with a fixed prefix
// before the provider's message.
TEST_F(LoginFlow, RefusedInstanceAddressIsAPlainTextAnswer) {
  const std::string token = start_login("device-browser-start");
  const HttpResponse answer =
      post_form("/auth/fedi/authorize",
                "login_token=" + token + "&fedi_instance=http%3A%2F%2Fsocial.example");
  EXPECT_EQ(answer.status, ResponseStatus::BadRequest);
  EXPECT_EQ(answer.body, "invalid federated instance URL: sync OAuth instances must use https");
  EXPECT_EQ(provider_->starts, 0);

  // Reusing the same token shows that the refused submission above did not consume the pending
  // login.
  provider_->start_error = OAuthError::request_failed("could not resolve social.example");
  const HttpResponse failed =
      post_form("/auth/fedi/authorize", "login_token=" + token + "&fedi_instance=social.example");
  EXPECT_EQ(failed.status, ResponseStatus::BadGateway);
  EXPECT_EQ(failed.body, "federated OAuth request failed: could not resolve social.example");
}

// The proxy headers shape the callback address. The script name /sync/ loses its trailing slash
// and x-forwarded-proto sets the http scheme. The content type is matched case-insensitively and
// may carry a charset parameter.
TEST_F(LoginFlow, SubmissionRedirectsWithStateAndBindsTheLogin) {
  const std::string token = start_login();
  const Headers proxy = {{"x-feruna-script-name", "/sync/"}, {"x-forwarded-proto", "http"}};
  Headers form_headers = proxy;
  form_headers.emplace("content-type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  // %40ada%40social.example decodes to a full @ada@ handle. The instance becomes the https form of
  // the host, and the account is bound as the expected owner in acct: form, as the fields checked
  // below show.
  const HttpResponse answer = post_form(
      "/auth/fedi/register",
      "login_token=" + token + "&fedi_instance=%40ada%40social.example&privacy_acceptance=yes",
      form_headers);
  ASSERT_EQ(answer.status, ResponseStatus::SeeOther) << answer.body;
  // The login token itself is the OAuth state, which is how the callback finds the pending login
  // again.
  EXPECT_EQ(answer.headers.at("location"),
            "https://social.example/oauth/authorize?client_id=client-1&state=" + token);
  EXPECT_EQ(provider_->last_redirect_uri(), "http://sync.example/sync/auth/fedi/callback");

  // The callback is sent with the same proxy headers as the submission.
  ASSERT_EQ(send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code", proxy).status,
            ResponseStatus::Ok);
  // last_finished exposes the pending login handed to the provider's finish step, so these checks
  // see exactly what the submission stored.
  const PendingLogin login = provider_->last_finished();
  EXPECT_EQ(login.instance_url, "https://social.example");
  EXPECT_EQ(login.client_id, "client-1");
  EXPECT_EQ(login.client_secret, "secret-1");
  EXPECT_EQ(login.redirect_uri, "http://sync.example/sync/auth/fedi/callback");
  EXPECT_EQ(login.expected_owner_identity, "acct:ada@social.example");
  EXPECT_EQ(login.accepted_notice_version, "2026-01");
  // The accepted hash equals the hash of complete_public_config, which is therefore the
  // configuration the fixture's default state is built from.
  EXPECT_EQ(login.accepted_notice_hash, notice_hash(complete_public_config()));
  EXPECT_EQ(login.accepted_lawful_basis, "Contract");
}

// A domestic configuration with no texts still completes registration. The acceptance record then
// carries fixed fallback strings in place of the unset notice version and lawful basis.
TEST_F(LoginFlow, DomesticAcceptanceDefaults) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  make_state(config);
  const std::string token = start_login();
  ASSERT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  ASSERT_EQ(send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code").status,
            ResponseStatus::Ok);
  EXPECT_EQ(provider_->last_finished().accepted_notice_version, "domestic");
  EXPECT_EQ(provider_->last_finished().accepted_lawful_basis, "domestic/personal deployment");
}

TEST_F(LoginFlow, PollHandsOutTheBearerTokenOnce) {
  // An empty header value counts as missing.
  const HttpResponse blank = send("POST", "/api/v1/auth/fedi/poll", {{"x-feruna-login-token", ""}});
  EXPECT_EQ(blank.status, ResponseStatus::BadRequest);
  EXPECT_EQ(blank.body, "missing x-feruna-login-token header");
  // A well-formed token that was never issued gets the same 202 pending answer as a live login,
  // not an error.
  EXPECT_EQ(poll("0123456789abcdef0123456789abcdef").status, ResponseStatus::Accepted);

  const std::string token = start_login();
  EXPECT_EQ(poll(token).body, "{\"status\":\"pending\"}");
  ASSERT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  // Binding the login to an instance does not complete it, so the poll keeps answering 202.
  EXPECT_EQ(poll(token).status, ResponseStatus::Accepted);
  const HttpResponse done = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  ASSERT_EQ(done.status, ResponseStatus::Ok);
  EXPECT_EQ(done.body,
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Feruna Sync "
            "Login Complete</title></head>\n<body><main><h1>Feruna Sync Login Complete</h1><p>You "
            "can now return to Feruna to finish login.</p></main></body>\n</html>\n");

  const HttpResponse first = poll(token);
  ASSERT_EQ(first.status, ResponseStatus::Created);
  const json body = json::parse(first.body);
  const std::string bearer = body["access_token"];
  // The bearer token is 72 characters, against 32 for the login token.
  EXPECT_EQ(bearer.size(), 72u);
  EXPECT_EQ(first.body, "{\"owner_identity\":\"acct:ada@social.example\",\"access_token\":\"" +
                            bearer + "\",\"token_type\":\"Bearer\"}");
  // The second poll reports pending again, because the first successful poll consumed the handoff.
  EXPECT_EQ(poll(token).body, "{\"status\":\"pending\"}");
}

// Malformed or unknown callbacks are refused with 400 and leave the pending login in place,
// whereas a failed token exchange consumes it.
TEST_F(LoginFlow, CallbackRefusals) {
  const std::string token = start_login();
  ASSERT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  struct Case {
    std::string query;
    std::string text;
  };
  // Missing state and missing code have separate messages. A bad escape in code reuses the
  // form-decoding message, and an unknown state gets the not-found-or-used message.
  const Case cases[] = {
      {"code=good-code", "sync login state is missing"},
      {"state=" + token, "Fediverse authorisation code is missing"},
      {"state=" + token + "&code=%Z1", "registration form contains invalid percent encoding"},
      {"state=unknown&code=good-code", "sync login token was not found or has already been used"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = send("GET", "/auth/fedi/callback?" + c.query);
    EXPECT_EQ(answer.status, ResponseStatus::BadRequest) << c.query;
    EXPECT_NE(answer.body.find("<p>" + c.text + "</p>"), std::string::npos) << answer.body;
  }
  // None of those refusals reached the provider's finish step.
  EXPECT_EQ(provider_->finishes, 0);
  // The pending login survived the refusals above; a failing code consumes it.
  const HttpResponse bad_code = send("GET", "/auth/fedi/callback?state=" + token + "&code=bad");
  // A code the provider rejects becomes 502, with the provider's HTTP status and error carried in
  // the message.
  EXPECT_EQ(bad_code.status, ResponseStatus::BadGateway);
  EXPECT_EQ(bad_code.body, "federated OAuth token exchange failed with HTTP 400: invalid_grant");
  const HttpResponse reload = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  // Retrying with a good code fails because the bad exchange consumed the login. The poll still
  // answers 202 because no bearer token was issued.
  EXPECT_EQ(reload.status, ResponseStatus::BadRequest);
  EXPECT_NE(reload.body.find("sync login token was not found or has already been used"),
            std::string::npos);
  EXPECT_EQ(poll(token).status, ResponseStatus::Accepted);
}

TEST_F(LoginFlow, RegistrationCallbackNeedsTheAcceptanceBeforeContactingTheInstance) {
  // Bound through the device form, the login carries no acceptance.
  const std::string token = start_login();
  ASSERT_EQ(
      post_form("/auth/fedi/authorize", "login_token=" + token + "&fedi_instance=social.example")
          .status,
      ResponseStatus::SeeOther);
  // The registration callback refuses a login bound through the device form with 403, before the
  // provider's finish step runs.
  const HttpResponse answer = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(answer.status, ResponseStatus::Forbidden);
  EXPECT_NE(answer.body.find("sync privacy notice must be accepted before login can complete"),
            std::string::npos);
  EXPECT_EQ(provider_->finishes, 0);
}

// The account typed into the form must match the identity the provider reports. The registration
// flow and the device flow each refuse a mismatch with their own wording.
TEST_F(LoginFlow, AnotherAuthenticatedAccountIsRefused) {
  // The provider will report eve, which differs from the account the default submission enters.
  provider_->identity = "acct:eve@social.example";
  const std::string token = start_login();
  ASSERT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  const HttpResponse answer = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(answer.status, ResponseStatus::Forbidden);
  EXPECT_NE(answer.body.find("authenticated Fediverse account does not match the account entered "
                             "for sync login"),
            std::string::npos);
  // A refused callback issues nothing, so the poll stays pending.
  EXPECT_EQ(poll(token).status, ResponseStatus::Accepted);

  const std::string device = start_login("device-browser-start");
  // ada%40social.example is a bare user@host account, and it too is bound as the expected owner.
  ASSERT_EQ(post_form("/auth/fedi/authorize",
                      "login_token=" + device + "&fedi_instance=ada%40social.example")
                .status,
            ResponseStatus::SeeOther);
  const HttpResponse refused =
      send("GET", "/auth/fedi/authorize/callback?state=" + device + "&code=good-code");
  EXPECT_EQ(refused.status, ResponseStatus::Forbidden);
  EXPECT_NE(refused.body.find("authenticated Fediverse account does not match the account "
                              "entered for device authorization"),
            std::string::npos);
}

// The domestic allow-list is applied at the callback to the identity the provider reports, not to
// what the form submitted.
TEST_F(LoginFlow, DomesticAllowListIsAppliedAtTheCallback) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  config.domestic_registration_allowlist = {"acct:bob@social.example"};
  make_state(config);
  const std::string token = start_login();
  // Entering only the instance binds no account to compare against, so the refusal below can only
  // come from the allow-list.
  ASSERT_EQ(submit_registration(token, "social.example").status, ResponseStatus::SeeOther);
  const HttpResponse answer = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(answer.status, ResponseStatus::Forbidden);
  EXPECT_NE(
      answer.body.find(
          "sync registration is disabled: this domestic server only allows configured accounts"),
      std::string::npos);
  // Switching the reported identity to the listed account lets a fresh login through.
  provider_->identity = "acct:bob@social.example";
  const std::string allowed = start_login();
  ASSERT_EQ(submit_registration(allowed, "social.example").status, ResponseStatus::SeeOther);
  EXPECT_EQ(send("GET", "/auth/fedi/callback?state=" + allowed + "&code=good-code").status,
            ResponseStatus::Ok);
}

// Device authorisation works only for an identity that already has a sync account. A refusal
// leaves the poll pending, and register_account lets the second attempt through to a bearer token.
TEST_F(LoginFlow, DeviceAuthorizationNeedsAnExistingAccount) {
  // This helper binds the login through the device form, then completes it at the device callback
  // path.
  const auto authorize = [&](const std::string& token) {
    EXPECT_EQ(
        post_form("/auth/fedi/authorize", "login_token=" + token + "&fedi_instance=social.example")
            .status,
        ResponseStatus::SeeOther);
    return send("GET", "/auth/fedi/authorize/callback?state=" + token + "&code=good-code");
  };
  const std::string first = start_login("device-browser-start");
  const HttpResponse refused = authorize(first);
  EXPECT_EQ(refused.status, ResponseStatus::Forbidden);
  EXPECT_NE(refused.body.find("no Feruna sync account exists for the authenticated Fediverse "
                              "account; register a sync account before authorizing another device"),
            std::string::npos);
  EXPECT_EQ(poll(first).status, ResponseStatus::Accepted);

  register_account();
  const std::string second = start_login("device-browser-start");
  const HttpResponse done = authorize(second);
  EXPECT_EQ(done.status, ResponseStatus::Ok);
  EXPECT_EQ(done.body,
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Feruna Sync "
            "Device Authorized</title></head>\n<body><main><h1>Feruna Sync Device "
            "Authorized</h1><p>You can now return to Feruna to finish login on this "
            "device.</p></main></body>\n</html>\n");
  // The device flow hands out its bearer token through the same poll endpoint as registration.
  EXPECT_EQ(poll(second).status, ResponseStatus::Created);
}

// The per-client limit counts provider starts. With a limit of 2, the third submission is refused
// with 429 before the provider is asked, so starts stays at 2.
TEST_F(LoginFlow, LoginStartsAreRateLimitedPerClient) {
  SyncLimits limits;
  limits.max_oauth_starts_per_client_per_hour = 2;
  make_state(complete_public_config(), limits);
  const std::string token = start_login();
  EXPECT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  // Resubmitting the same token is allowed, and each submission counts as another start.
  EXPECT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
  const HttpResponse limited = submit_registration(token);
  EXPECT_EQ(limited.status, ResponseStatus::TooManyRequests);
  EXPECT_EQ(limited.body, "too many login starts for this client; try again later");
  EXPECT_EQ(provider_->starts, 2);
  // Another client address is counted on its own.
  EXPECT_EQ(
      post_form("/auth/fedi/register",
                "login_token=" + token + "&fedi_instance=social.example&privacy_acceptance=yes",
                {{"x-feruna-client-address", "192.0.2.2"}})
          .status,
      ResponseStatus::SeeOther);
}

// A trailing dot names the same instance: one rate-limit key and one identity.
TEST_F(LoginFlow, TrailingDotIsTheSameInstance) {
  // With a limit of 1 per instance, the second start is refused only if both spellings reduce to
  // the same instance key.
  SyncLimits limits;
  limits.max_oauth_starts_per_instance_per_hour = 1;
  make_state(complete_public_config(), limits);
  const std::string token = start_login();
  // The account entered ends with a dot after the host.
  EXPECT_EQ(submit_registration(token, "ada@social.example.").status, ResponseStatus::SeeOther);
  // A different client address keeps the per-client count out of play. The capitalised
  // Social.Example shows that the host is also compared case-insensitively.
  const HttpResponse limited =
      post_form("/auth/fedi/register",
                "login_token=" + token + "&fedi_instance=Social.Example&privacy_acceptance=yes",
                {{"x-feruna-client-address", "192.0.2.2"}});
  EXPECT_EQ(limited.status, ResponseStatus::TooManyRequests);
  EXPECT_EQ(limited.body, "too many login starts for this instance; try again later");
  // The login bound above expects the account without the dot.
  const HttpResponse done = send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(done.status, ResponseStatus::Ok) << done.body;
}

}  // namespace
}  // namespace feruna
