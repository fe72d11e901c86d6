#pragma once
// A SyncState with the memory store and a scripted OAuth provider, and requests sent to it
// through the router the way the connection thread does. Like one browser, the fixture keeps
// the cookie an answer sets and sends it with later requests that name no cookie themselves.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/route_table.h"
#include "support/privacy_configs.h"
#include "support/scripted_oauth_provider.h"
#include "sync/memory/memory_store.h"
#include "sync/sync_state.h"

namespace feruna::testing_support {

using Headers = std::map<std::string, std::string>;

class LoginFlowFixture : public ::testing::Test {
 protected:
  void SetUp() override { make_state(complete_public_config()); }

  void make_state(PrivacyNoticeConfig privacy, SyncLimits limits = {}) {
    provider_ = std::make_shared<ScriptedOAuthProvider>();
    state_ = std::make_unique<SyncState>(std::make_unique<MemorySyncStore>(), limits,
                                         std::move(privacy), provider_);
  }

  HttpResponse send(const std::string& method, const std::string& target, Headers headers = {},
                    const std::string& body = "") {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = {{"host", "sync.example"}, {"x-feruna-client-address", "192.0.2.1"}};
    for (auto& [name, value] : headers) request.headers[name] = value;
    request.body = body;
    const bool jar = !request.headers.contains("cookie");
    if (jar && !cookie_.empty()) request.headers["cookie"] = cookie_;
    HttpResponse answer = route(*state_, request);
    if (auto set = answer.headers.find("set-cookie"); jar && set != answer.headers.end()) {
      cookie_ = set->second.substr(0, set->second.find(';'));
    }
    return answer;
  }

  // The same request from another browser: it carries no cookie and keeps none.
  HttpResponse send_elsewhere(const std::string& method, const std::string& target) {
    return send(method, target, {{"cookie", ""}});
  }

  HttpResponse post_form(const std::string& target, const std::string& body, Headers headers = {}) {
    headers.emplace("content-type", "application/x-www-form-urlencoded");
    return send("POST", target, std::move(headers), body);
  }

  // A login token from the start endpoint of the given flow.
  std::string start_login(const std::string& endpoint = "browser-start") {
    const HttpResponse started = send("POST", "/api/v1/auth/fedi/" + endpoint);
    EXPECT_EQ(started.status, ResponseStatus::Created) << started.body;
    return nlohmann::json::parse(started.body).value("login_token", "");
  }

  HttpResponse submit_registration(const std::string& token,
                                   const std::string& instance = "ada@social.example",
                                   const std::string& extra = "&privacy_acceptance=yes") {
    return post_form("/auth/fedi/register",
                     "login_token=" + token + "&fedi_instance=" + instance + extra);
  }

  HttpResponse poll(const std::string& token) {
    return send("POST", "/api/v1/auth/fedi/poll", {{"x-feruna-login-token", token}});
  }

  // A registered account: a bearer token for the provider's identity.
  std::string register_account() {
    const std::string token = start_login();
    EXPECT_EQ(submit_registration(token).status, ResponseStatus::SeeOther);
    EXPECT_EQ(send("GET", "/auth/fedi/callback?state=" + token + "&code=good-code").status,
              ResponseStatus::Ok);
    return nlohmann::json::parse(poll(token).body).value("access_token", "");
  }

  std::shared_ptr<ScriptedOAuthProvider> provider_;
  std::unique_ptr<SyncState> state_;
  std::string cookie_;  // "name=value" of the last cookie set
};

}  // namespace feruna::testing_support
