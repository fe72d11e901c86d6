/*
 * Checks the registration gate. registration_block_reason names the first missing or unusable
 * public notice item, and domestic mode needs none. is_reachable_controller_contact decides which
 * controller contacts a public server may use. identity_block_reason applies the domestic
 * allow-list to an authenticated identity, but only after the configuration passes.
 */
#include "web/registration_gate.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/privacy_configs.h"

namespace feruna {
namespace {

using testing_support::complete_public_config;

TEST(RegistrationGate, CompletePublicConfigurationOpensRegistration) {
  EXPECT_EQ(registration_block_reason(complete_public_config()), std::nullopt);
}

// Domestic mode opens registration even with every text unset.
TEST(RegistrationGate, DomesticModeNeedsNothing) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  EXPECT_EQ(registration_block_reason(config), std::nullopt);
}

// Each reason carries the same sync registration is disabled prefix. The last item is named rights
// or complaint contact because either field satisfies it.
TEST(RegistrationGate, EachMissingPieceInTurnGivesItsReason) {
  using Field = std::optional<std::string> PrivacyNoticeConfig::*;
  const std::pair<Field, std::string> cases[] = {
      {&PrivacyNoticeConfig::controller_name, "controller name is not configured"},
      {&PrivacyNoticeConfig::controller_contact, "controller contact is not configured"},
      {&PrivacyNoticeConfig::privacy_notice_version, "privacy notice version is not configured"},
      {&PrivacyNoticeConfig::data_categories, "processed data categories are not configured"},
      {&PrivacyNoticeConfig::processing_purposes, "processing purposes are not configured"},
      {&PrivacyNoticeConfig::lawful_basis, "lawful basis is not configured"},
      {&PrivacyNoticeConfig::recipients, "recipient or processor information is not configured"},
      {&PrivacyNoticeConfig::international_transfers,
       "international transfer statement is not configured"},
      {&PrivacyNoticeConfig::retention_policy, "retention policy is not configured"},
      {&PrivacyNoticeConfig::complaint_contact, "rights or complaint contact is not configured"},
  };
  for (const auto& [field, reason] : cases) {
    PrivacyNoticeConfig config = complete_public_config();
    config.*field = std::nullopt;
    EXPECT_EQ(registration_block_reason(config), "sync registration is disabled: " + reason)
        << reason;
  }
}

// Checks run in a fixed order and stop at the first failure. An empty config reports the
// controller name. A Fediverse-only controller contact is reported before the missing lawful
// basis, even though both are wrong.
TEST(RegistrationGate, FirstFailingReasonWins) {
  EXPECT_EQ(registration_block_reason(PrivacyNoticeConfig{}),
            "sync registration is disabled: controller name is not configured");
  PrivacyNoticeConfig config = complete_public_config();
  config.controller_contact = "@ada@social.example";
  config.lawful_basis.reset();
  EXPECT_EQ(registration_block_reason(config),
            "sync registration is disabled: public servers need an email, web form, or postal "
            "controller contact; Fediverse-only contact is not enough");
}

// complaint_contact and rights_contact are alternatives for the final check.
TEST(RegistrationGate, RightsContactAloneSatisfiesTheLastTest) {
  PrivacyNoticeConfig config = complete_public_config();
  config.complaint_contact.reset();
  config.rights_contact = "rights@sync.example";
  EXPECT_EQ(registration_block_reason(config), std::nullopt);
}

// Accepted contacts are an email address, an http or https URL, or text with inner whitespace such
// as a postal address, including a non-ASCII space. Fediverse handles, a bare domain, a single
// word and the empty string are refused, and surrounding spaces do not rescue a handle.
TEST(ControllerContact, FediverseHandlesAndBareWordsAreNotEnough) {
  // The Postfach literal is split in two because a hex escape consumes every following hex digit,
  // so 12 would otherwise merge into the last escape.
  const std::pair<std::string, bool> cases[] = {
      {"@ada@social.example", false},
      {"acct:ada@social.example", false},
      {"sync.example", false},
      {"Ada", false},
      {"", false},
      {"ada@sync.example", true},
      {"https://sync.example/contact", true},
      {"http://sync.example/contact", true},
      {"Ada Operator, 1 Main Street, Springfield", true},
      {"Postfach\xE3\x80\x80"
       "12",
       true},  // ideographic space
      {"  @ada@social.example  ", false},
  };
  for (const auto& [contact, accepted] : cases) {
    EXPECT_EQ(is_reachable_controller_contact(contact), accepted) << contact;
  }
}

// An empty allow-list admits any identity. Once the list is set, only exact matches pass, so Ada
// and ada differ.
TEST(IdentityBlockReason, DomesticAllowList) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  EXPECT_EQ(identity_block_reason(config, "acct:anyone@social.example"), std::nullopt);
  config.domestic_registration_allowlist = {"acct:ada@social.example"};
  EXPECT_EQ(identity_block_reason(config, "acct:ada@social.example"), std::nullopt);
  const std::string refused =
      "sync registration is disabled: this domestic server only allows configured accounts";
  EXPECT_EQ(identity_block_reason(config, "acct:bob@social.example"), refused);
  EXPECT_EQ(identity_block_reason(config, "acct:Ada@social.example"), refused);
}

// In public mode the configuration reason is reported first and the allow-list is never consulted,
// so a complete public config admits an account that is not listed.
TEST(IdentityBlockReason, PublicModeReportsTheConfigurationFirst) {
  PrivacyNoticeConfig config;
  config.domestic_registration_allowlist = {"acct:ada@social.example"};
  EXPECT_EQ(identity_block_reason(config, "acct:bob@social.example"),
            "sync registration is disabled: controller name is not configured");
  EXPECT_EQ(identity_block_reason(complete_public_config(), "acct:bob@social.example"),
            std::nullopt);
}

}  // namespace
}  // namespace feruna
