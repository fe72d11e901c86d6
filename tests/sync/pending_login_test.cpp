/*
 * Checks the helpers around a pending login: the placeholder made before a login starts,
 * check_pending_login's trimming and refusals, the narrower check_binding and check_acceptance,
 * the exact digest match of bound_to_browser, and build_privacy_acceptance. Most cases start from
 * accepted_login and spoil one field, so each expected message names only that field.
 */
#include "sync/model/pending_login.h"

#include <gtest/gtest.h>

#include "sync/model/privacy_acceptance.h"

namespace feruna {
namespace {

// A record with every acceptance field set, which the tests below expect to pass the checks, so a
// case that changes one field sees that field's error alone.
PendingLogin accepted_login() {
  PendingLogin login;
  login.login_token = "0123456789abcdef0123456789abcdef";
  login.instance_url = "https://social.example/";
  login.client_id = "id";
  login.client_secret = "secret";
  login.redirect_uri = "https://sync.example/callback";
  login.created_at_unix_seconds = 100;
  login.accepted_notice_version = "v1";
  login.accepted_notice_hash = "sha256:00";
  login.accepted_lawful_basis = "consent";
  login.accepted_at_unix_seconds = 100;
  return login;
}

TEST(PendingLogin, PlaceholderLoginPointsNowhere) {
  // The placeholder must pass check_pending_login unchanged, as the last line compares it; its
  // address ends in the reserved .invalid domain, so it can name no real instance, and neither an
  // owner nor an acceptance is set yet.
  const PendingLogin login = new_placeholder_login(42).value();
  EXPECT_EQ(login.login_token.size(), 32u);
  EXPECT_TRUE(login.instance_url.starts_with("https://"));
  EXPECT_TRUE(login.instance_url.ends_with(".invalid/"));
  EXPECT_EQ(login.client_id, "pending");
  EXPECT_EQ(login.client_secret, "pending");
  EXPECT_EQ(login.redirect_uri, "pending");
  EXPECT_EQ(login.created_at_unix_seconds, 42);
  EXPECT_FALSE(login.expected_owner_identity || login.accepted_notice_version);
  EXPECT_EQ(check_pending_login(login).value(), login);
}

TEST(PendingLogin, InvariantsTrimAndRefuse) {
  PendingLogin padded = accepted_login();
  // Surrounding whitespace is trimmed rather than refused, and an owner identity of only spaces
  // becomes absent instead of an error.
  padded.client_id = "  id\t";
  padded.expected_owner_identity = "  ";
  const PendingLogin checked = check_pending_login(padded).value();
  EXPECT_EQ(checked.client_id, "id");
  EXPECT_FALSE(checked.expected_owner_identity.has_value());

  // Each case spoils one field and gives the exact message, which names the database column; a
  // value of only whitespace counts as empty, so a lone newline gives "must not be empty" and not
  // the one-line error.
  struct Case {
    void (*spoil)(PendingLogin&);
    const char* text;
  };
  const Case cases[] = {
      {[](PendingLogin& l) { l.login_token = " "; }, "login_token must not be empty"},
      {[](PendingLogin& l) { l.redirect_uri = "a\nb"; }, "redirect_uri must fit on one line"},
      {[](PendingLogin& l) { l.expected_owner_identity = "a\rb"; },
       "expected_owner_identity must fit on one line"},
      {[](PendingLogin& l) { l.accepted_notice_hash = "\n"; },
       "accepted_notice_hash must not be empty"},
      {[](PendingLogin& l) { l.accepted_at_unix_seconds.reset(); },
       "accepted_at_unix_seconds must not be empty"},
      {[](PendingLogin& l) { l.browser_nonce_digest = "sha256:a\nb"; },
       "browser_nonce_digest must fit on one line"},
  };
  for (const auto& c : cases) {
    PendingLogin login = accepted_login();
    c.spoil(login);
    EXPECT_EQ(check_pending_login(login).error().message(), c.text);
  }
}

// The fields of a binding and of an acceptance are positional here; the messages show that the
// second value is client_id, the sixth browser_nonce_digest, and the third of an acceptance
// accepted_lawful_basis.
TEST(PendingLogin, BindingAndAcceptanceUseColumnNames) {
  EXPECT_EQ(check_binding({"https://a.example/", "", "s", "r", std::nullopt, std::nullopt})
                .error()
                .message(),
            "client_id must not be empty");
  EXPECT_EQ(
      check_binding({"https://a.example/", "c", "s", "r", std::nullopt, "a\nb"}).error().message(),
      "browser_nonce_digest must fit on one line");
  EXPECT_EQ(check_acceptance({"v1", "h", "x\ny"}).error().message(),
            "accepted_lawful_basis must fit on one line");
}

// An unbound login matches no digest, not even an empty one, and once bound it matches only the
// exact digest: a longer one that shares its start is refused.
TEST(PendingLogin, BelongsOnlyToTheBrowserWhoseDigestItKeeps) {
  PendingLogin login = accepted_login();
  EXPECT_FALSE(bound_to_browser(login, ""));
  EXPECT_FALSE(bound_to_browser(login, "sha256:ab"));
  apply_binding(login, {"https://a.example/", "c", "s", "r", std::nullopt, "sha256:ab"});
  EXPECT_TRUE(bound_to_browser(login, "sha256:ab"));
  EXPECT_FALSE(bound_to_browser(login, "sha256:abc"));
  EXPECT_FALSE(bound_to_browser(login, ""));
}

// The owner is trimmed before it is stored, and the login token is carried over from the pending
// login.
TEST(PrivacyAcceptance, NeedsOwnerAndAllFourValues) {
  const PrivacyAcceptance built =
      build_privacy_acceptance(" acct:a@b.example ", accepted_login()).value();
  EXPECT_EQ(built.owner_identity, "acct:a@b.example");
  EXPECT_EQ(built.login_token, accepted_login().login_token);

  PendingLogin partial = accepted_login();
  partial.accepted_lawful_basis.reset();
  // A missing acceptance value and an owner that spans two lines give this same message.
  const char* missing = "sync privacy notice must be accepted before login can complete";
  EXPECT_EQ(build_privacy_acceptance("acct:a@b.example", partial).error().message(), missing);
  EXPECT_EQ(build_privacy_acceptance("a\nb", accepted_login()).error().message(), missing);
}

}  // namespace
}  // namespace feruna
