#pragma once
// What the account page reads and ends, in the shared store suite (SyncStoreConformance):
// the owner's sessions with their device and last use, sessions ended by their opaque id,
// the privacy acceptances on record, and the page's own sign-ins.

#include <gtest/gtest.h>

#include <string>

#include "login_conformance.h"
#include "sync/account_service.h"
#include "sync/model/auth_token.h"
#include "sync_store_conformance.h"

namespace feruna::testing {

TEST_P(SyncStoreConformance, SessionsShowTheirDeviceAndAreEndedByTheirOpaqueId) {
  SyncState& state = shared_state();
  const int64_t start = now();
  const CreatedSession phone = create_session(state, kAlice, std::string("Phone")).value();
  advance_clock(10);
  const CreatedSession laptop = create_session(state, kAlice, std::nullopt).value();
  const CreatedSession bobs = create_session(state, kBob, std::string("Phone")).value();

  auto listed = list_owner_sessions(state, kAlice).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].device_name, "Phone");
  EXPECT_EQ(listed[0].created_at_unix_seconds, start);
  EXPECT_EQ(listed[0].last_used_at_unix_seconds, start);
  EXPECT_EQ(listed[1].device_name, std::nullopt);
  EXPECT_EQ(listed[1].created_at_unix_seconds, start + 10);
  const std::string phone_id = listed[0].session_id;
  EXPECT_EQ(phone_id.size(), 32u);
  EXPECT_NE(phone_id, listed[1].session_id);
  EXPECT_EQ(token_digest(phone.bearer_token).find(phone_id), std::string::npos);
  EXPECT_EQ(phone.bearer_token.find(phone_id), std::string::npos);

  // Another owner's id, or an unknown one, ends nothing.
  EXPECT_FALSE(revoke_owner_session(state, kBob, phone_id).value());
  EXPECT_FALSE(revoke_owner_session(state, kAlice, "0123456789abcdef0123456789abcdef").value());
  EXPECT_TRUE(revoke_owner_session(state, kAlice, phone_id).value());
  EXPECT_FALSE(revoke_owner_session(state, kAlice, phone_id).value());
  EXPECT_EQ(lookup_session(state, phone.bearer_token).value(), std::nullopt);
  EXPECT_EQ(lookup_session(state, laptop.bearer_token).value(), kAlice);
  EXPECT_EQ(lookup_session(state, bobs.bearer_token).value(), kBob);
}

// A use is recorded only once the last one recorded is a minute old.
TEST_P(SyncStoreConformance, SessionUseIsRecordedAtMostOnceAMinute) {
  SyncState& state = shared_state();
  const int64_t start = now();
  const CreatedSession session = create_session(state, kAlice, std::nullopt).value();
  const auto last_used = [&] {
    return list_owner_sessions(state, kAlice).value().at(0).last_used_at_unix_seconds;
  };
  advance_clock(59);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start);
  advance_clock(1);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start + 60);
  advance_clock(59);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start + 60);
  EXPECT_EQ(list_owner_sessions(state, kAlice).value().at(0).created_at_unix_seconds, start);
}

TEST_P(SyncStoreConformance, AccountPageSignInsLastFifteenMinutesUntilEnded) {
  SyncState& state = shared_state();
  ASSERT_TRUE(open_account_page(state, "sha256:c1", " " + std::string(kAlice)).ok());
  ASSERT_TRUE(open_account_page(state, "sha256:c2", kAlice).ok());
  ASSERT_TRUE(open_account_page(state, "sha256:c3", kBob).ok());
  EXPECT_EQ(auth_text(open_account_page(state, "sha256:c4", " ").error()),
            "owner_identity must not be empty");
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), kAlice);
  EXPECT_EQ(account_page_owner(state, "sha256:unknown").value(), std::nullopt);

  ASSERT_TRUE(close_account_page(state, "sha256:c2").ok());
  EXPECT_EQ(account_page_owner(state, "sha256:c2").value(), std::nullopt);
  ASSERT_TRUE(delete_account(state, kBob).ok());
  EXPECT_EQ(account_page_owner(state, "sha256:c3").value(), std::nullopt);

  advance_clock(899);
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), kAlice);
  advance_clock(1);
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), std::nullopt);
}

TEST_P(SyncStoreConformance, PrivacyAcceptancesOnRecordAreListedWithoutTheirLogin) {
  SyncState& state = shared_state();
  PendingLogin login = create_pending_login(state).value();
  const int64_t accepted_at = now() - 5;
  apply_acceptance(login, kAcceptance, accepted_at);
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, login).ok());
  const auto acceptances = privacy_acceptances(state, kAlice).value();
  ASSERT_EQ(acceptances.size(), 1u);
  EXPECT_EQ(acceptances[0],
            (PrivacyAcceptance{kAlice, "2026-01", "sha256:notice", "consent", accepted_at, ""}));
  EXPECT_TRUE(privacy_acceptances(state, kBob).value().empty());
}

// Accepting the same notice again, on another basis and later, leaves the first on record.
TEST_P(SyncStoreConformance, FirstAcceptanceOfTheSameNoticeStays) {
  SyncState& state = shared_state();
  PendingLogin first = create_pending_login(state).value();
  apply_acceptance(first, kAcceptance, now() - 500);
  PendingLogin second = create_pending_login(state).value();
  apply_acceptance(second, {kAcceptance.notice_version, kAcceptance.notice_hash, "contract"},
                   now());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, first).ok());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, second).ok());
  EXPECT_EQ(privacy_acceptances(state, kAlice).value(),
            (std::vector<PrivacyAcceptance>{
                {kAlice, "2026-01", "sha256:notice", "consent", now() - 500, ""}}));
}

}  // namespace feruna::testing
