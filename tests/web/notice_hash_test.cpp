/*
 * Checks notice_hash, which digests the privacy notice texts and the service mode into a
 * sha256-prefixed hex string that the login flow stores as the accepted notice hash. Fixed outputs
 * pin the exact encoding, and altered copies of one base configuration show which fields change
 * the digest and which do not.
 */
#include "web/notice_hash.h"

#include <gtest/gtest.h>

#include "support/privacy_configs.h"

namespace feruna {
namespace {

// These are fixed digests for an empty configuration and for a fully set domestic one, so any
// change to field order, separators or defaults breaks these strings.
TEST(NoticeHash, KnownValues) {
  EXPECT_EQ(notice_hash(PrivacyNoticeConfig{}),
            "sha256:ad6600b4bd71d46d8033f879f03e884645166cb2fd870b28d4890fd28f360fc8");
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  config.controller_name = "Ada";
  config.controller_contact = "ada@example.org";  // also stands in for the rights contact
  config.privacy_notice_version = "v2";
  config.data_categories = "decks";
  config.processing_purposes = "sync";
  config.lawful_basis = "consent";
  config.recipients = "none";
  config.international_transfers = "none";
  config.retention_policy = "1 year";
  EXPECT_EQ(notice_hash(config),
            "sha256:aeeed46260164cfc5546eba492f56d531a9db572dcfe00147b61838ff1c9accd");
}

TEST(NoticeHash, EveryTextCountsButNotTheAllowList) {
  const PrivacyNoticeConfig base = testing_support::complete_public_config();
  const std::string hash = notice_hash(base);
  // The seven characters of the sha256: prefix plus 64 hex digits make 71.
  EXPECT_EQ(hash.size(), 71u);

  PrivacyNoticeConfig retention = base;
  retention.retention_policy = "Two years";
  EXPECT_NE(notice_hash(retention), hash);

  PrivacyNoticeConfig mode = base;
  mode.service_mode = ServiceMode::Domestic;
  EXPECT_NE(notice_hash(mode), hash);

  // The allow-list is left out of the digest, so editing it does not make earlier acceptances
  // stale.
  PrivacyNoticeConfig allow = base;
  allow.domestic_registration_allowlist = {"acct:ada@social.example"};
  EXPECT_EQ(notice_hash(allow), hash);

  // Zero bytes separate the texts, so moving text between neighbours changes the hash.
  PrivacyNoticeConfig shifted = base;
  shifted.controller_name = "Ada Operatorprivacy@sync.example";
  shifted.controller_contact = "";
  EXPECT_NE(notice_hash(shifted), hash);
}

// An unset rights contact is hashed as the controller contact, so setting it explicitly to that
// same value leaves the hash unchanged.
TEST(NoticeHash, AbsentRightsContactIsTheControllerContact) {
  PrivacyNoticeConfig base = testing_support::complete_public_config();
  PrivacyNoticeConfig explicit_rights = base;
  explicit_rights.rights_contact = base.controller_contact;
  EXPECT_EQ(notice_hash(explicit_rights), notice_hash(base));
}

}  // namespace
}  // namespace feruna
