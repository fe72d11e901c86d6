// Account deletion through the router, with the memory store and a scripted provider.

#include <gtest/gtest.h>

#include "support/login_flow_fixture.h"
#include "sync/account_service.h"
#include "web/account_deletion_pages.h"

namespace feruna {
namespace {

using testing_support::Headers;

class AccountDeletionFlow : public testing_support::LoginFlowFixture {
 protected:
  HttpResponse submit(const std::string& account, const std::string& confirmation = "yes") {
    return post_form("/auth/fedi/delete",
                     "fedi_account=" + account + "&deletion_confirmation=" + confirmation);
  }
  // The state parameter of a redirect to the instance.
  static std::string state_of(const HttpResponse& redirect) {
    const std::string& location = redirect.headers.at("location");
    // Adding 7, the length of &state=, skips the marker, so state must be the last parameter of
    // the redirect location.
    return location.substr(location.find("&state=") + 7);
  }
};

// Every deletion error page carries this title, which tells error pages apart from the form and
// the success page.
const std::string kDeletionPageError = "<title>Feruna Sync Account Deletion Error</title>";

TEST_F(AccountDeletionFlow, FormPage) {
  const HttpResponse page = send("GET", "/auth/fedi/delete");
  EXPECT_EQ(page.status, ResponseStatus::Ok);
  EXPECT_EQ(page.body, account_deletion_page_html());
}

TEST_F(AccountDeletionFlow, SubmissionRefusals) {
  struct Case {
    std::string body;
    Headers headers;
    std::string text;
  };
  // Each case must be refused before any login starts: a content type other than form encoding,
  // bytes that are not UTF-8, a missing or non-yes confirmation, a blank or missing account, an
  // account without a user part, and an empty host header that leaves no callback URL.
  const Case cases[] = {
      {"fedi_account=ada%40social.example&deletion_confirmation=yes",
       {{"content-type", "text/plain"}},
       "registration form used an unsupported content type"},
      {"fedi_account=%FF&deletion_confirmation=yes", {}, "registration form is not valid UTF-8"},
      {"fedi_account=ada%40social.example", {}, "account deletion confirmation is required"},
      {"fedi_account=ada%40social.example&deletion_confirmation=on",
       {},
       "account deletion confirmation is required"},
      {"fedi_account=+&deletion_confirmation=yes", {}, "Fediverse account is required"},
      {"deletion_confirmation=yes", {}, "Fediverse account is required"},
      {"fedi_account=social.example&deletion_confirmation=yes",
       {},
       "enter the full Fediverse account to delete Feruna sync account data"},
      {"fedi_account=ada%40social.example&deletion_confirmation=yes",
       {{"host", ""}},
       "sync server cannot determine its public host for OAuth callback"},
  };
  for (const Case& c : cases) {
    Headers headers = c.headers;
    // emplace leaves an existing key untouched, so the text/plain case keeps its own content type
    // while every other case gets form encoding.
    headers.emplace("content-type", "application/x-www-form-urlencoded");
    const HttpResponse answer = send("POST", "/auth/fedi/delete", headers, c.body);
    EXPECT_EQ(answer.status, ResponseStatus::BadRequest) << c.body;
    EXPECT_NE(answer.body.find(kDeletionPageError), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("<p>" + c.text + "</p>"), std::string::npos) << answer.body;
  }
  // No refusal got as far as asking the provider to start a login.
  EXPECT_EQ(provider_->starts, 0);
}

TEST_F(AccountDeletionFlow, DeletesTheAuthenticatedAccount) {
  // Registers ada and keeps the bearer, so the test can later check that deletion ended this
  // session.
  const std::string bearer = register_account();
  const std::string handed_over = start_login();  // completed but never collected
  // This second login finishes at the provider but is never polled, so the test can check that its
  // poll still answers Accepted after the account is gone.
  ASSERT_EQ(submit_registration(handed_over).status, ResponseStatus::SeeOther);
  ASSERT_EQ(send("GET", "/auth/fedi/callback?state=" + handed_over + "&code=good-code").status,
            ResponseStatus::Ok);

  // A leading @ is accepted: %40ada%40social.example names the same account as
  // ada%40social.example.
  const HttpResponse redirect = submit("%40ada%40social.example");
  ASSERT_EQ(redirect.status, ResponseStatus::SeeOther) << redirect.body;
  const std::string token = state_of(redirect);
  EXPECT_EQ(token.size(), 32u);
  // The instance is sent the deletion callback on the public host, not the registration callback.
  EXPECT_EQ(provider_->last_redirect_uri(), "https://sync.example/auth/fedi/delete/callback");

  const HttpResponse done =
      send("GET", "/auth/fedi/delete/callback?state=" + token + "&code=good-code");
  ASSERT_EQ(done.status, ResponseStatus::Ok) << done.body;
  EXPECT_EQ(done.body, account_deleted_page_html("acct:ada@social.example", 0, 1));
  // Deletion removes both the bearer session and the account record; each lookup succeeds and
  // reports absence.
  EXPECT_EQ(lookup_session(*state_, bearer).value(), std::nullopt);
  EXPECT_FALSE(account_exists(*state_, "acct:ada@social.example").value());
  EXPECT_EQ(poll(handed_over).status, ResponseStatus::Accepted);

  // Replaying the same callback fails, because the deletion token is used up on the first visit.
  const HttpResponse reload =
      send("GET", "/auth/fedi/delete/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(reload.status, ResponseStatus::BadRequest);
  EXPECT_NE(reload.body.find("sync account deletion token was not found or has already been used"),
            std::string::npos);
}

TEST_F(AccountDeletionFlow, AnotherAuthenticatedAccountDeletesNothing) {
  const std::string bearer = register_account();
  // The provider now authenticates eve, so the login at the instance succeeds but names a
  // different account than the one entered.
  provider_->identity = "acct:eve@social.example";
  const HttpResponse redirect = submit("ada%40social.example");
  ASSERT_EQ(redirect.status, ResponseStatus::SeeOther);
  const HttpResponse refused =
      send("GET", "/auth/fedi/delete/callback?state=" + state_of(redirect) + "&code=good-code");
  EXPECT_EQ(refused.status, ResponseStatus::Forbidden);
  EXPECT_NE(refused.body.find(kDeletionPageError), std::string::npos);
  EXPECT_NE(refused.body.find(
                "authenticated Fediverse account does not match the account entered for deletion"),
            std::string::npos);
  // Nothing was deleted: ada's session still resolves to ada.
  EXPECT_EQ(lookup_session(*state_, bearer).value(), "acct:ada@social.example");
}

TEST_F(AccountDeletionFlow, CallbackRefusals) {
  // Missing state, missing code, a lone % that cannot be percent-decoded, and a state that was
  // never issued are each refused before the provider is asked to finish.
  const std::pair<std::string, std::string> cases[] = {
      {"code=good-code", "sync account deletion state is missing"},
      {"state=x", "Fediverse authorisation code is missing"},
      {"state=%", "registration form contains truncated percent encoding"},
      {"state=never-issued&code=good-code",
       "sync account deletion token was not found or has already been used"},
  };
  for (const auto& [query, text] : cases) {
    const HttpResponse answer = send("GET", "/auth/fedi/delete/callback?" + query);
    EXPECT_EQ(answer.status, ResponseStatus::BadRequest) << query;
    EXPECT_NE(answer.body.find("<p>" + text + "</p>"), std::string::npos) << answer.body;
  }
  // A registration login is no deletion login, whatever it names.
  const std::string token = start_login();
  // This token belongs to a pending registration login that is bound for social.example, so the
  // deletion callback must not find it.
  ASSERT_EQ(submit_registration(token, "social.example").status, ResponseStatus::SeeOther);
  const HttpResponse crossed =
      send("GET", "/auth/fedi/delete/callback?state=" + token + "&code=good-code");
  EXPECT_EQ(crossed.status, ResponseStatus::BadRequest);
  EXPECT_NE(crossed.body.find("sync account deletion token was not found or has already been used"),
            std::string::npos);
  // No case, the crossed token included, reached the provider's finish step.
  EXPECT_EQ(provider_->finishes, 0);
}

TEST_F(AccountDeletionFlow, PendingDeletionLoginsAreLimitedPerInstance) {
  SyncLimits limits;
  limits.max_pending_oauth_logins_per_instance = 1;
  // Rebuilds the server state with room for one pending login per instance, so a second deletion
  // for the same instance is refused while the first is still pending.
  make_state(testing_support::complete_public_config(), limits);
  EXPECT_EQ(submit("ada%40social.example").status, ResponseStatus::SeeOther);
  const HttpResponse limited = submit("ada%40social.example");
  EXPECT_EQ(limited.status, ResponseStatus::TooManyRequests);
  EXPECT_EQ(limited.body,
            "too many pending logins for this instance; complete an existing login or try again "
            "later");
}

}  // namespace
}  // namespace feruna
