/*
 * Checks privacy_notice_section, the HTML notice block that both the privacy page and the
 * registration form embed. The block is a service-mode paragraph, then a definition list holding
 * only the items that are set, in a fixed order, with every value HTML-escaped.
 */
#include "web/privacy_notice_section.h"

#include <gtest/gtest.h>

#include "support/privacy_configs.h"

namespace feruna {
namespace {

// These opening lines are common to every rendering.
const std::string kHead =
    "<section aria-labelledby=\"privacy-notice-heading\">\n"
    "<h2 id=\"privacy-notice-heading\">Privacy notice</h2>\n";

// With no items set, the section is just the mode paragraph, an empty line and no list at all. A
// non-empty allow-list only appends one sentence to that paragraph.
TEST(PrivacyNoticeSection, DomesticWithNothingConfigured) {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Domestic;
  EXPECT_EQ(privacy_notice_section(config),
            kHead +
                "<p>This server is configured for domestic or personal Feruna sync use. It "
                "should not be offered as a public service.</p>\n\n</section>\n");
  config.domestic_registration_allowlist = {"acct:ada@social.example"};
  EXPECT_EQ(privacy_notice_section(config),
            kHead +
                "<p>This server is configured for domestic or personal Feruna sync use. It "
                "should not be offered as a public service. Registration is restricted to "
                "configured Fediverse accounts.</p>\n\n</section>\n");
}

// Rows come in a fixed order from controller through contacts and version to the processing texts,
// with complaints last. The data rights row shows the controller contact here. Angle brackets,
// ampersands and double quotes in a value are escaped.
TEST(PrivacyNoticeSection, PublicWithEveryItemInOrder) {
  PrivacyNoticeConfig config = testing_support::complete_public_config();
  config.controller_fedi = "@ada@social.example";
  config.dpo_contact = "dpo@sync.example";
  config.recipients = "Hosting <Provider> & \"Friends\"";
  EXPECT_EQ(privacy_notice_section(config),
            kHead +
                "<p>This server is configured for public Feruna sync registration.</p>\n\n"
                "<dl>\n"
                "<dt>Controller</dt><dd>Ada Operator</dd>\n"
                "<dt>Controller contact</dt><dd>privacy@sync.example</dd>\n"
                "<dt>Fediverse contact</dt><dd>@ada@social.example</dd>\n"
                "<dt>DPO contact</dt><dd>dpo@sync.example</dd>\n"
                "<dt>Data rights contact</dt><dd>privacy@sync.example</dd>\n"
                "<dt>Privacy notice version</dt><dd>2026-01</dd>\n"
                "<dt>Data processed by this server</dt><dd>Fediverse identity, decks and "
                "review history</dd>\n"
                "<dt>Why this data is processed</dt><dd>Synchronising decks between "
                "devices</dd>\n"
                "<dt>Legal basis for processing</dt><dd>Contract</dd>\n"
                "<dt>Recipients and processors</dt><dd>Hosting &lt;Provider&gt; &amp; "
                "&quot;Friends&quot;</dd>\n"
                "<dt>International transfers</dt><dd>None</dd>\n"
                "<dt>Retention</dt><dd>Until the account is deleted</dd>\n"
                "<dt>Complaints</dt><dd>The data protection authority</dd>\n"
                "</dl>\n</section>\n");
}

// A version spelled initial in any letter case is left out of the list. A rights contact on its
// own is enough to make the list appear.
TEST(PrivacyNoticeSection, InitialVersionIsNotShown) {
  for (const char* version : {"initial", "Initial", "INITIAL"}) {
    PrivacyNoticeConfig config;
    config.service_mode = ServiceMode::Domestic;
    config.privacy_notice_version = version;
    config.rights_contact = "rights@sync.example";
    EXPECT_EQ(privacy_notice_section(config),
              kHead +
                  "<p>This server is configured for domestic or personal Feruna sync use. It "
                  "should not be offered as a public service.</p>\n\n<dl>\n"
                  "<dt>Data rights contact</dt><dd>rights@sync.example</dd>\n</dl>\n</section>\n")
        << version;
  }
}

}  // namespace
}  // namespace feruna
