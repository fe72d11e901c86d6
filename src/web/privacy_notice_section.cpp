/*
 * Renders the privacy notice section of the registration page: a heading, a paragraph saying
 * whether the server is public or domestic, and a definition list of the configured notice texts.
 * Every label and text is HTML-escaped. Absent or blank entries are left out, and a version that
 * reads "initial" is hidden as if it were unset.
 */
#include "web/privacy_notice_section.h"

#include <string_view>

#include "base/unicode_text.h"
#include "web/html_escape.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

// Compares case-insensitively for ASCII letters only, after trimming. For example, " Initial "
// matches, while "initial2" fails on length.
bool is_initial_version(std::string_view version) {
  const std::string_view text = trim_unicode(version);
  constexpr std::string_view kInitial = "initial";
  if (text.size() != kInitial.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kInitial[i]) return false;
  }
  return true;
}

std::string definition_list(const PrivacyNoticeConfig& config) {
  std::optional<std::string> version = config.privacy_notice_version;
  // Works on a copy, so the config keeps the version and the notice hash still covers it.
  if (version && is_initial_version(*version)) version.reset();
  const std::pair<std::string_view, const std::optional<std::string>*> items[] = {
      {"Controller", &config.controller_name},
      {"Controller contact", &config.controller_contact},
      {"Fediverse contact", &config.controller_fedi},
      {"DPO contact", &config.dpo_contact},
      {"Data rights contact", &effective_rights_contact(config)},
      {"Privacy notice version", &version},
      {"Data processed by this server", &config.data_categories},
      {"Why this data is processed", &config.processing_purposes},
      {"Legal basis for processing", &config.lawful_basis},
      {"Recipients and processors", &config.recipients},
      {"International transfers", &config.international_transfers},
      {"Retention", &config.retention_policy},
      {"Complaints", &config.complaint_contact},
  };
  std::string list;
  for (const auto& [label, value] : items) {
    // Skipped when absent or blank after trimming, so no label is shown without its text.
    if (!*value || trim_unicode(**value).empty()) continue;
    list += "<dt>" + html_escape(label) + "</dt><dd>" + html_escape(**value) + "</dd>\n";
  }
  // When there are no items the list is dropped entirely instead of being written as an empty dl
  // element.
  return list.empty() ? list : "<dl>\n" + list + "</dl>\n";
}

std::string mode_paragraph(const PrivacyNoticeConfig& config) {
  if (config.service_mode == ServiceMode::Public) {
    return "<p>This server is configured for public Feruna sync registration.</p>\n";
  }
  // The restriction sentence appears only when the allow-list has entries. The entries themselves
  // are never shown.
  const std::string extra = config.domestic_registration_allowlist.empty()
                                ? ""
                                : " Registration is restricted to configured Fediverse accounts.";
  return "<p>This server is configured for domestic or personal Feruna sync use. It should not "
         "be offered as a public service." +
         extra + "</p>\n";
}

}  // namespace

std::string privacy_notice_section(const PrivacyNoticeConfig& config) {
  return "<section aria-labelledby=\"privacy-notice-heading\">\n<h2 "
         "id=\"privacy-notice-heading\">Privacy notice</h2>\n" +
         mode_paragraph(config) + "\n" + definition_list(config) + "</section>\n";
}

}  // namespace feruna
