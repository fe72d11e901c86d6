/*
 * Parameterized tests on the SyncStoreConformance fixture that pin down how any sync store handles
 * pending logins, login-start limits, completed logins, sessions, privacy acceptance and account
 * deletion. A pending login is created with a placeholder instance, then bound or updated one or
 * more times, and finally taken once by the browser whose nonce digest it was last bound with.
 * Each test takes its SyncState from shared_state() and moves time only through advance_clock, so
 * ages such as 900 and 3600 seconds are exact. Tests that change limits_ do so before their first
 * shared_state() call. The helpers binding_for, kAcceptance and auth_text build the inputs and
 * read the errors that the tests share.
 */
#pragma once
// The login, session and account behaviours of the shared store suite (SyncStoreConformance,
// see sync_store_conformance.h). Calls go through the service functions of a SyncState, as
// handlers make them, so the memory store is reached under its lock.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/account_service.h"
#include "sync/model/auth_token.h"
#include "sync_store_conformance.h"

namespace feruna::testing {

// The nonce digest of the browser that binds logins in these tests.
inline const std::string kBrowser = "sha256:browser-a";

// Builds a binding with a fixed client id, secret and callback. Only the instance, the expected
// owner (none by default) and the browser digest (kBrowser by default) vary between tests.
inline PendingLoginBinding binding_for(const std::string& instance,
                                       std::optional<std::string> expected_owner = std::nullopt,
                                       std::string browser = kBrowser) {
  return {instance,
          "client-id",
          "client-secret",
          "https://sync.example/callback",
          std::move(expected_owner),
          std::move(browser)};
}

// Notice version, notice hash and lawful basis, in that order, as the later checks of
// accepted_notice_hash and accepted_lawful_basis show.
inline const NoticeAcceptance kAcceptance{"2026-01", "sha256:notice", "consent"};

inline std::string auth_text(const SyncServiceError& error) {
  // A wrong kind is recorded as a non-fatal failure, and the message is still returned, so the
  // caller's string comparison also reports what came back.
  EXPECT_EQ(error.kind(), SyncServiceError::Kind::Auth) << error.message();
  return error.message();
}

TEST_P(SyncStoreConformance, PendingLoginGoesFromPlaceholderToBoundToTaken) {
  SyncState& state = shared_state();
  const PendingLogin created = create_pending_login(state).value();
  EXPECT_EQ(created.instance_url, kPlaceholderInstanceUrl);
  EXPECT_EQ(created.created_at_unix_seconds, now());

  advance_clock(5);
  // The outer value() unwraps the service Result, and the inner one unwraps the optional login. An
  // unknown or spent token gives an empty optional, not an error. The surrounding spaces in the
  // URL are trimmed off when it is bound.
  const PendingLogin bound =
      bind_pending_login(state, created.login_token, binding_for(" https://social.example/ "))
          .value()
          .value();
  EXPECT_EQ(bound.instance_url, "https://social.example/");
  // Binding after the five-second advance keeps the original creation time, so rebinding never
  // extends the login's 900-second life.
  EXPECT_EQ(bound.created_at_unix_seconds, created.created_at_unix_seconds);
  EXPECT_FALSE(bound.accepted_notice_version.has_value());

  const PendingLogin updated =
      update_pending_login(state, created.login_token,
                           binding_for("https://social.example/", kAlice), kAcceptance)
          .value()
          .value();
  EXPECT_EQ(updated.expected_owner_identity, kAlice);
  EXPECT_EQ(updated.accepted_notice_hash, "sha256:notice");
  // The acceptance is stamped with the clock at update time, not at creation.
  EXPECT_EQ(updated.accepted_at_unix_seconds, now());

  // Binding again keeps the acceptance already recorded.
  const PendingLogin rebound =
      bind_pending_login(state, created.login_token, binding_for("https://social.example/"))
          .value()
          .value();
  EXPECT_EQ(rebound.accepted_lawful_basis, "consent");
  // Rebinding without an owner clears the owner that the update had set, while the acceptance
  // fields survive.
  EXPECT_FALSE(rebound.expected_owner_identity.has_value());

  EXPECT_EQ(take_pending_login(state, created.login_token, kBrowser).value(), rebound);
  // A take removes the login, so a second take, or a bind after it, finds nothing.
  EXPECT_EQ(take_pending_login(state, created.login_token, kBrowser).value(), std::nullopt);
  EXPECT_EQ(
      bind_pending_login(state, created.login_token, binding_for("https://a.example/")).value(),
      std::nullopt);
}

// A login goes only to the browser whose nonce digest it was last bound with; any other
// take leaves it as it is.
TEST_P(SyncStoreConformance, PendingLoginIsTakenOnlyByTheBrowserThatBoundIt) {
  SyncState& state = shared_state();
  const std::string token = create_pending_login(state).value().login_token;
  // A login that was never bound has no browser digest, so neither kBrowser nor an empty digest
  // can take it.
  EXPECT_EQ(take_pending_login(state, token, kBrowser).value(), std::nullopt);
  EXPECT_EQ(take_pending_login(state, token, "").value(), std::nullopt);

  ASSERT_TRUE(bind_pending_login(state, token, binding_for("https://social.example/", kAlice))
                  .value()
                  .has_value());
  // This refused take must leave the login in place, as the later successful take shows.
  EXPECT_EQ(take_pending_login(state, token, "sha256:browser-b").value(), std::nullopt);
  ASSERT_TRUE(update_pending_login(state, token,
                                   binding_for("https://social.example/", kAlice, "sha256:c"),
                                   kAcceptance)
                  .value()
                  .has_value());
  // The update rebound the login to "sha256:c", so the browser that bound it first has lost it.
  EXPECT_EQ(take_pending_login(state, token, kBrowser).value(), std::nullopt);
  const PendingLogin taken = take_pending_login(state, token, "sha256:c").value().value();
  EXPECT_EQ(taken.browser_nonce_digest, "sha256:c");
  EXPECT_EQ(taken.expected_owner_identity, kAlice);

  // start_pending_login creates and binds in one call, with kBrowser as the browser that binds it.
  const std::string deletion =
      start_pending_login(state, binding_for("https://social.example/", kAlice))
          .value()
          .login_token;
  EXPECT_EQ(take_pending_login(state, deletion, "sha256:browser-b").value(), std::nullopt);
  EXPECT_EQ(take_pending_login(state, deletion, kBrowser).value()->browser_nonce_digest, kBrowser);
}

TEST_P(SyncStoreConformance, LoginInputsAreCheckedUnderTheirColumnNames) {
  SyncState& state = shared_state();
  const std::string token = create_pending_login(state).value().login_token;
  PendingLoginBinding blank_client = binding_for("https://social.example/");
  // Whitespace-only values count as empty here, as do "\n", "  " and "\r" below. An embedded
  // newline gives the "must fit on one line" error instead.
  blank_client.client_id = " ";
  EXPECT_EQ(auth_text(bind_pending_login(state, token, blank_client).error()),
            "client_id must not be empty");
  EXPECT_EQ(auth_text(bind_pending_login(state, "\n", binding_for("https://a.example/")).error()),
            "login_token must not be empty");
  EXPECT_EQ(auth_text(update_pending_login(state, token, binding_for("https://a.example/"),
                                           {"v1", "h", "two\nlines"})
                          .error()),
            "accepted_lawful_basis must fit on one line");
  EXPECT_EQ(auth_text(record_login_start(state, "https://a.example/", "").error()),
            "client_key must not be empty");
  EXPECT_EQ(auth_text(complete_login(state, token, "acct:a\n@b").error()),
            "owner_identity must fit on one line");
  EXPECT_EQ(auth_text(create_session(state, "  ", std::nullopt).error()),
            "owner_identity must not be empty");
  EXPECT_EQ(auth_text(account_exists(state, "").error()), "owner_identity must not be empty");
  EXPECT_EQ(auth_text(delete_account(state, "\r").error()), "owner_identity must not be empty");
}

TEST_P(SyncStoreConformance, PendingLoginsPerInstanceAreLimitedUntilTheyExpire) {
  // With at most two pending logins per instance, the third start within the lifetime is refused.
  limits_.max_pending_oauth_logins_per_instance = 2;
  SyncState& state = shared_state();
  const auto start = [&](const std::string& instance) {
    return start_pending_login(state, binding_for(instance, kAlice));
  };
  ASSERT_TRUE(start("https://social.example/").ok());
  advance_clock(100);
  ASSERT_TRUE(start("https://social.example/").ok());
  EXPECT_EQ(auth_text(start("https://social.example/").error()),
            "sync OAuth login is temporarily limited: too many pending logins for this instance; "
            "complete an existing login or try again later");
  // detail() carries the reason without the "temporarily limited" prefix that message() adds.
  EXPECT_EQ(start("https://social.example/").error().auth_error()->detail(),
            "too many pending logins for this instance; complete an existing login or try again "
            "later");
  // Counts are kept per instance, so a different instance is unaffected.
  EXPECT_TRUE(start("https://other.example/").ok());

  // Exact numbers: the first login was made at t0 and now is t0+900, so it still counts. The
  // second, made at t0+100, also counts.
  advance_clock(800);  // the first login is now exactly 900 seconds old and still counts
  EXPECT_FALSE(start("https://social.example/").ok());
  advance_clock(1);
  // At t0+901 only the second login remains. This passes only if the refused starts left no
  // pending login behind.
  EXPECT_TRUE(start("https://social.example/").ok());
}

// A login lives 900 seconds; one second later no operation finds it, whether or not
// anything has purged it yet.
TEST_P(SyncStoreConformance, ExpiredPendingLoginIsNeverFoundAgain) {
  SyncState& state = shared_state();
  // Creates and binds three logins at the current time, one for each operation under test.
  const auto fresh_logins = [&] {
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
      tokens.push_back(create_pending_login(state).value().login_token);
      EXPECT_TRUE(bind_pending_login(state, tokens.back(), binding_for("https://social.example/"))
                      .value()
                      .has_value());
    }
    return tokens;
  };
  const std::vector<std::string> young = fresh_logins();
  // The lifetime is inclusive: a login of age 900 is still found.
  advance_clock(900);  // exactly the lifetime: still usable by every operation
  EXPECT_TRUE(bind_pending_login(state, young[0], binding_for("https://social.example/"))
                  .value()
                  .has_value());
  EXPECT_TRUE(
      update_pending_login(state, young[1], binding_for("https://social.example/"), kAcceptance)
          .value()
          .has_value());
  EXPECT_TRUE(take_pending_login(state, young[2], kBrowser).value().has_value());

  const std::vector<std::string> old = fresh_logins();
  // The second batch was made at the current time, so after this advance every login in it is 901
  // seconds old.
  advance_clock(901);
  EXPECT_EQ(bind_pending_login(state, old[0], binding_for("https://social.example/")).value(),
            std::nullopt);
  EXPECT_EQ(update_pending_login(state, old[1], binding_for("https://social.example/"), kAcceptance)
                .value(),
            std::nullopt);
  EXPECT_EQ(take_pending_login(state, old[2], kBrowser).value(), std::nullopt);
  // The failed bind and update did not revive old[0] and old[1], and they can no longer be taken.
  EXPECT_EQ(take_pending_login(state, old[0], kBrowser).value(), std::nullopt);
  EXPECT_EQ(take_pending_login(state, old[1], kBrowser).value(), std::nullopt);
}

TEST_P(SyncStoreConformance, LoginStartsAreLimitedOverASlidingHour) {
  limits_.max_oauth_starts_per_client_per_hour = 3;
  limits_.max_oauth_starts_per_instance_per_hour = 4;
  SyncState& state = shared_state();
  const std::string client_text =
      "sync OAuth login is temporarily limited: too many login starts for this client; try "
      "again later";
  const std::string instance_text =
      "sync OAuth login is temporarily limited: too many login starts for this instance; try "
      "again later";
  const std::string instance = "https://social.example/";
  // Three starts from one client, at t0, t0+600 and t0+1200. The loop leaves the clock at t0+1800.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record_login_start(state, instance, "10.0.0.1").ok()) << i;
    advance_clock(600);
  }
  EXPECT_EQ(auth_text(record_login_start(state, instance, "10.0.0.1").error()), client_text);
  // A second client may start, which brings the instance to its limit of four.
  ASSERT_TRUE(record_login_start(state, instance, "10.0.0.2").ok());
  // Refused attempts were not recorded: the instance holds four starts, the client three.
  EXPECT_EQ(auth_text(record_login_start(state, instance, "10.0.0.3").error()), instance_text);
  // Instance counts are separate, so a client refused for one instance can still start on another.
  EXPECT_TRUE(record_login_start(state, "https://other.example/", "10.0.0.3").ok());

  // now = first + 1800: the first start leaves the window only after 3600 seconds.
  advance_clock(1800);
  // The first start is now exactly 3600 seconds old and still inside the window, so the client is
  // still at three.
  EXPECT_EQ(auth_text(record_login_start(state, instance, "10.0.0.1").error()), client_text);
  advance_clock(1);
  EXPECT_TRUE(record_login_start(state, instance, "10.0.0.1").ok());
}

TEST_P(SyncStoreConformance, CompletedLoginIsHandedOutOnce) {
  SyncState& state = shared_state();
  ASSERT_TRUE(complete_login(state, "token-1", kBob).ok());
  // The token is trimmed, so this completion replaces the first one under "token-1". The later
  // owner wins.
  ASSERT_TRUE(complete_login(state, " token-1 ", kAlice).ok());  // replaces the first
  EXPECT_EQ(take_completed_login(state, "token-1").value(), kAlice);
  EXPECT_EQ(take_completed_login(state, "token-1").value(), std::nullopt);
  EXPECT_EQ(take_completed_login(state, "never-issued").value(), std::nullopt);
}

TEST_P(SyncStoreConformance, SessionsAreFoundByTokenAndRevoked) {
  SyncState& state = shared_state();
  const CreatedSession first =
      create_session(state, " " + std::string(kAlice), std::nullopt).value();
  const CreatedSession second = create_session(state, kAlice, std::nullopt).value();
  const CreatedSession other = create_session(state, kBob, std::nullopt).value();
  EXPECT_EQ(first.owner_identity, kAlice);
  EXPECT_EQ(first.bearer_token.size(), 72u);
  EXPECT_NE(first.bearer_token, second.bearer_token);
  EXPECT_EQ(lookup_session(state, first.bearer_token).value(), kAlice);
  // Presenting the token's digest instead of the token finds no session.
  EXPECT_EQ(lookup_session(state, token_digest(first.bearer_token)).value(), std::nullopt);

  EXPECT_TRUE(revoke_session(state, first.bearer_token).value());
  EXPECT_FALSE(revoke_session(state, first.bearer_token).value());
  EXPECT_EQ(lookup_session(state, first.bearer_token).value(), std::nullopt);
  // Only Alice's second session is left to revoke, so the count is 1 and then 0. Bob's session is
  // untouched.
  EXPECT_EQ(revoke_owner_sessions(state, kAlice).value(), 1u);
  EXPECT_EQ(revoke_owner_sessions(state, kAlice).value(), 0u);
  EXPECT_EQ(lookup_session(state, other.bearer_token).value(), kBob);
}

TEST_P(SyncStoreConformance, PrivacyAcceptanceNeedsTheAcceptedNotice) {
  SyncState& state = shared_state();
  const PendingLogin unaccepted = create_pending_login(state).value();
  // A pending login whose notice was never accepted cannot create the account. The check below
  // shows that nothing was written.
  EXPECT_EQ(auth_text(record_privacy_acceptance(state, kAlice, unaccepted).error()),
            "sync privacy notice must be accepted before login can complete");
  EXPECT_FALSE(account_exists(state, kAlice).value());

  PendingLogin accepted = unaccepted;
  apply_acceptance(accepted, kAcceptance, now());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, accepted).ok());
  // Recording the same acceptance twice succeeds, and the owner lookup trims its input.
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, accepted).ok());
  EXPECT_TRUE(account_exists(state, " " + std::string(kAlice)).value());
}

TEST_P(SyncStoreConformance, DeletingAnAccountWithoutDecksRemovesItsLoginRecords) {
  SyncState& state = shared_state();
  const std::string alice_pending =
      start_pending_login(state, binding_for("https://social.example/", kAlice))
          .value()
          .login_token;
  const std::string bob_pending =
      start_pending_login(state, binding_for("https://social.example/", kBob)).value().login_token;
  PendingLogin accepted = create_pending_login(state).value();
  apply_acceptance(accepted, kAcceptance, now());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, accepted).ok());
  ASSERT_TRUE(record_privacy_acceptance(state, kBob, accepted).ok());
  ASSERT_TRUE(complete_login(state, "alice-login", kAlice).ok());
  ASSERT_TRUE(complete_login(state, "bob-login", kBob).ok());
  const CreatedSession alice_session = create_session(state, kAlice, std::nullopt).value();
  ASSERT_TRUE(create_session(state, kAlice, std::nullopt).ok());
  const CreatedSession bob_session = create_session(state, kBob, std::nullopt).value();

  // {0, 2} matches Alice having no decks and two sessions. The deletion also drops her completed
  // login and the pending login bound with her as expected owner.
  EXPECT_EQ(delete_account(state, kAlice).value(), (AccountDeletion{0, 2}));
  EXPECT_FALSE(account_exists(state, kAlice).value());
  EXPECT_EQ(lookup_session(state, alice_session.bearer_token).value(), std::nullopt);
  EXPECT_EQ(take_completed_login(state, "alice-login").value(), std::nullopt);
  EXPECT_EQ(take_pending_login(state, alice_pending, kBrowser).value(), std::nullopt);

  // Bob's account, session, completed login and pending login all survive Alice's deletion.
  EXPECT_TRUE(account_exists(state, kBob).value());
  EXPECT_EQ(lookup_session(state, bob_session.bearer_token).value(), kBob);
  EXPECT_EQ(take_completed_login(state, "bob-login").value(), kBob);
  EXPECT_TRUE(take_pending_login(state, bob_pending, kBrowser).value().has_value());
  EXPECT_EQ(delete_account(state, kAlice).value(), (AccountDeletion{0, 0}));
}

// Both take operations read and remove in one step; of two racing callers exactly one wins.
TEST_P(SyncStoreConformance, RacingTakesHandOutEachLoginOnce) {
  SyncState& state = shared_state();
  // The race is repeated over twenty rounds with fresh tokens, giving more chances to catch a take
  // that is not atomic.
  for (int round = 0; round < 20; ++round) {
    const std::string pending =
        start_pending_login(state, binding_for("https://social.example/")).value().login_token;
    const std::string completed = "completed-" + std::to_string(round);
    ASSERT_TRUE(complete_login(state, completed, kAlice).ok());
    std::atomic<int> pending_wins = 0;
    std::atomic<int> completed_wins = 0;
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      // Both threads try both takes, so each login has two contenders.
      racers.emplace_back([&] {
        if (take_pending_login(state, pending, kBrowser).value()) ++pending_wins;
        if (take_completed_login(state, completed).value()) ++completed_wins;
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(pending_wins.load(), 1);
    EXPECT_EQ(completed_wins.load(), 1);
  }
}

TEST_P(SyncStoreConformance, DeletedAccountRetiresItsDeckUuidsForEveryone) {
  // Calls go to store_ directly rather than through the SyncState service functions.
  upload_ok(Upload{});
  upload_ok(Upload{.uuid = kDeckB, .owner = kBob});
  ASSERT_TRUE(store_->create_session(kAlice, std::nullopt).ok());
  // {1, 1} matches Alice's one deck and one session.
  EXPECT_EQ(store_->delete_account(kAlice).value(), (AccountDeletion{1, 1}));
  EXPECT_FALSE(store_->account_exists(kAlice).value());
  EXPECT_TRUE(store_->list_owner_decks(kAlice)->empty());
  EXPECT_EQ(store_->download_deck(kDeckA, DownloadScope::Shared, std::nullopt).error(),
            SyncStoreError::download_refused(AccessRefusal::NotFound));
  // The deleted deck's UUID is refused for a new upload by its former owner and by anyone else
  // alike.
  for (const char* owner : {kAlice, kBob}) {
    auto refused = upload(Upload{.owner = owner});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_text(refused.error()),
              "sync upload is not allowed because this deck UUID has been retired");
  }
  EXPECT_EQ(store_->list_owner_decks(kBob)->size(), 1u);
  EXPECT_TRUE(store_->account_exists(kBob).value());
}

}  // namespace feruna::testing
