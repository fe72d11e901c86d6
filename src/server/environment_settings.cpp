/*
 * Reads the server's settings from a snapshot of the process environment into EnvironmentSettings.
 * environment_snapshot splits raw `NAME=value` entries into an Environment, and read_settings then
 * reads limits, service mode, privacy texts, connection and timing values, and the option
 * variables, in a fixed order. Every value passes through trimmed_value, so unset and blank mean
 * the same, and numbers, one-line texts and switches each have their own checks. The first bad
 * variable stops reading with its message.
 */
#include "server/environment_settings.h"

#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/unsigned_decimal.h"
#include "server/header_name.h"

namespace feruna {

namespace {

using Text = Result<std::optional<std::string>, std::string>;
using Number = Result<std::optional<uint64_t>, std::string>;

// The trimmed value, absent when unset or blank.
Text trimmed_value(const Environment& environment, const std::string& name) {
  // Unset gives an absent value, not an error; the UTF-8 check comes before trimming, so a value
  // that would trim to blank still fails when its bytes are invalid.
  const auto found = environment.find(name);
  if (found == environment.end()) return std::optional<std::string>();
  if (!is_valid_utf8(found->second)) return make_err(name + " must be valid UTF-8");
  const std::string_view trimmed = trim_unicode(found->second);
  // A value of only spaces, such as `   `, counts as unset, so it cannot replace a default with an
  // empty text.
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Number read_unsigned(const Environment& environment, const std::string& name) {
  FERUNA_TRY(auto text, trimmed_value(environment, name));
  if (!text) return std::optional<uint64_t>();
  // Parses the trimmed text, so ` 42 ` gives 42 while `4x` fails; absent text stays absent, so the
  // caller keeps its default.
  const std::optional<uint64_t> value = parse_unsigned_decimal(*text);
  if (!value) return make_err(name + " must be an unsigned integer");
  return value;
}

Text read_line(const Environment& environment, const std::string& name) {
  Text text = trimmed_value(environment, name);
  // Checked after trimming, so only a line break left inside the value is refused; an error from
  // trimmed_value is returned unchanged.
  if (text && *text && (*text)->find_first_of("\r\n") != std::string::npos) {
    return make_err(name + " must fit on one line");
  }
  return text;
}

Result<ServiceMode, std::string> read_service_mode(const Environment& environment) {
  const std::string name = "FERUNA_SYNC_SERVICE_MODE";
  FERUNA_TRY(auto text, trimmed_value(environment, name));
  // Matching is exact and case-sensitive: unset or `public` gives Public, `domestic` or `personal`
  // gives Domestic, and `Public` is an error.
  if (!text || *text == "public") return ServiceMode::Public;
  if (*text == "domestic" || *text == "personal") return ServiceMode::Domestic;
  return make_err(name + " must be public or domestic");
}

std::set<std::string> split_allowlist(const std::optional<std::string>& text) {
  std::set<std::string> entries;
  if (!text) return entries;
  std::string_view rest = *text;
  // Splits on every comma and trims each piece; empty pieces are dropped and the set removes
  // duplicates, so `a, b,,a` yields {a, b}.
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) entries.emplace(piece);
    if (comma == std::string_view::npos) return entries;
    rest.remove_prefix(comma + 1);
  }
}

// The ten limits in reading order; a set value replaces the field's default.
Result<Unit, std::string> read_limits(const Environment& environment, SyncLimits& limits) {
  // Each row pairs a variable with a pointer to the SyncLimits field it sets, so one loop reads
  // them all; the row order decides which error is reported when several are bad. Only a set value
  // is written, so an unset one keeps the field's default.
  const std::pair<const char*, std::optional<uint64_t> SyncLimits::*> fields[] = {
      {"FERUNA_SYNC_MAX_BUNDLE_BYTES", &SyncLimits::max_bundle_bytes},
      {"FERUNA_SYNC_MAX_BUNDLE_EXPANDED_BYTES", &SyncLimits::max_bundle_expanded_bytes},
      {"FERUNA_SYNC_MAX_BUNDLE_ENTRIES", &SyncLimits::max_bundle_entries},
      {"FERUNA_SYNC_MAX_DECK_FILE_BYTES", &SyncLimits::max_deck_file_bytes},
      {"FERUNA_SYNC_MAX_DECKS_PER_OWNER", &SyncLimits::max_decks_per_owner},
      {"FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER", &SyncLimits::max_storage_bytes_per_owner},
      {"FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL", &SyncLimits::max_storage_bytes_total},
      {"FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR",
       &SyncLimits::max_oauth_starts_per_client_per_hour},
      {"FERUNA_SYNC_MAX_OAUTH_STARTS_PER_INSTANCE_PER_HOUR",
       &SyncLimits::max_oauth_starts_per_instance_per_hour},
      {"FERUNA_SYNC_MAX_PENDING_OAUTH_LOGINS_PER_INSTANCE",
       &SyncLimits::max_pending_oauth_logins_per_instance},
  };
  for (const auto& [name, field] : fields) {
    FERUNA_TRY(auto value, read_unsigned(environment, name));
    if (value) limits.*field = value;
  }
  return Unit{};
}

// The thirteen texts and the allow-list, in reading order.
Result<Unit, std::string> read_privacy_texts(const Environment& environment,
                                             PrivacyNoticeConfig& privacy) {
  const std::pair<const char*, std::optional<std::string> PrivacyNoticeConfig::*> fields[] = {
      {"FERUNA_SYNC_CONTROLLER_NAME", &PrivacyNoticeConfig::controller_name},
      {"FERUNA_SYNC_CONTROLLER_CONTACT", &PrivacyNoticeConfig::controller_contact},
      {"FERUNA_SYNC_CONTROLLER_FEDI", &PrivacyNoticeConfig::controller_fedi},
      {"FERUNA_SYNC_DPO_CONTACT", &PrivacyNoticeConfig::dpo_contact},
      {"FERUNA_SYNC_RIGHTS_CONTACT", &PrivacyNoticeConfig::rights_contact},
      {"FERUNA_SYNC_PRIVACY_NOTICE_VERSION", &PrivacyNoticeConfig::privacy_notice_version},
      {"FERUNA_SYNC_DATA_CATEGORIES", &PrivacyNoticeConfig::data_categories},
      {"FERUNA_SYNC_PROCESSING_PURPOSES", &PrivacyNoticeConfig::processing_purposes},
      {"FERUNA_SYNC_LAWFUL_BASIS", &PrivacyNoticeConfig::lawful_basis},
      {"FERUNA_SYNC_RECIPIENTS", &PrivacyNoticeConfig::recipients},
      {"FERUNA_SYNC_INTERNATIONAL_TRANSFERS", &PrivacyNoticeConfig::international_transfers},
      {"FERUNA_SYNC_RETENTION_POLICY", &PrivacyNoticeConfig::retention_policy},
      {"FERUNA_SYNC_COMPLAINT_CONTACT", &PrivacyNoticeConfig::complaint_contact},
  };
  for (const auto& [name, field] : fields) {
    FERUNA_TRY(auto value, read_line(environment, name));
    // Unlike the limits, every field is assigned, so an unset or blank variable leaves the text
    // absent.
    privacy.*field = std::move(value);
  }
  FERUNA_TRY(auto allowlist, read_line(environment, "FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST"));
  // The allow-list is read as one line and then split on commas; unset gives an empty set.
  privacy.domestic_registration_allowlist = split_allowlist(allowlist);
  return Unit{};
}

Result<bool, std::string> read_switch(const Environment& environment, const std::string& name) {
  FERUNA_TRY(auto text, trimmed_value(environment, name));
  // Unset counts as `false`; after trimming, only exactly `true` or `false` pass, so `TRUE`, `1`
  // or `yes` are errors.
  const std::string_view value = text ? std::string_view(*text) : "false";
  if (value == "false" || value == "true") return value == "true";
  return make_err(name + " must be true or false");
}

// The variables that stand for command-line options, in reading order.
Result<Unit, std::string> read_option_settings(const Environment& environment,
                                               EnvironmentSettings& settings) {
  FERUNA_TRY(settings.bind, read_line(environment, "FERUNA_SYNC_BIND"));
  FERUNA_TRY(settings.storage_root, read_line(environment, "FERUNA_SYNC_STORAGE_ROOT"));
  const std::string header_variable = "FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER";
  FERUNA_TRY(auto header, read_line(environment, header_variable));
  // The header name is checked as on the command line, with the variable's name put before
  // trusted_header_name's message so the user can tell which source failed.
  if (header) {
    FERUNA_TRY_MAP(settings.trusted_client_ip_header, trusted_header_name(*header),
                   [&](std::string error) { return header_variable + ": " + error; });
  }
  const std::string proxies_variable = "FERUNA_SYNC_TRUSTED_PROXIES";
  FERUNA_TRY(auto proxies, read_line(environment, proxies_variable));
  if (proxies) {
    // Proxy addresses are parsed only when given; otherwise the field keeps its default, and a
    // parse error gets the variable's name in front.
    FERUNA_TRY_MAP(settings.trusted_proxies, TrustedProxies::parse(*proxies),
                   [&](std::string error) { return proxies_variable + ": " + error; });
  }
  FERUNA_TRY(settings.access_log, read_switch(environment, "FERUNA_SYNC_ACCESS_LOG"));
  FERUNA_TRY(settings.metrics_bind, read_line(environment, "FERUNA_SYNC_METRICS_BIND"));
  return Unit{};
}

}  // namespace

Result<EnvironmentSettings, std::string> read_settings(const Environment& environment) {
  EnvironmentSettings settings;
  FERUNA_RETURN_IF_ERROR(read_limits(environment, settings.limits));
  FERUNA_TRY(ServiceMode mode, read_service_mode(environment));
  settings.privacy.service_mode = mode;
  FERUNA_RETURN_IF_ERROR(read_privacy_texts(environment, settings.privacy));
  FERUNA_TRY(auto concurrency, read_unsigned(environment, "FERUNA_SYNC_MAX_CONCURRENT_REQUESTS"));
  // Zero is raised to one, so at least one request can run; the buffered-bytes and grace values
  // below take zero as given.
  if (concurrency) settings.max_concurrent_requests = std::max<uint64_t>(*concurrency, 1);
  FERUNA_TRY(auto buffered, read_unsigned(environment, "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES"));
  if (buffered) settings.connection.max_buffered_body_bytes = *buffered;
  FERUNA_TRY(auto head_timeout,
             read_unsigned(environment, "FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS"));
  // Raised to at least one second, so `0` becomes 1 rather than a deadline_after(now, 0) that
  // read_some would find already passed.
  if (head_timeout) {
    settings.connection.request_head_timeout_seconds = std::max<uint64_t>(*head_timeout, 1);
  }
  FERUNA_TRY(auto body_timeout,
             read_unsigned(environment, "FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS"));
  if (body_timeout) {
    settings.connection.request_body_timeout_seconds = std::max<uint64_t>(*body_timeout, 1);
  }
  FERUNA_TRY(auto grace, read_unsigned(environment, "FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS"));
  if (grace) settings.shutdown_grace_seconds = *grace;
  FERUNA_TRY(auto database_wait, read_unsigned(environment, "FERUNA_SYNC_DATABASE_WAIT_SECONDS"));
  if (database_wait) settings.database_wait_seconds = std::max<uint64_t>(*database_wait, 1);
  FERUNA_RETURN_IF_ERROR(read_option_settings(environment, settings));
  return settings;
}

Environment environment_snapshot(const char* const* entries) {
  Environment environment;
  // A null array gives an empty environment; an entry without `=` is skipped, and the split is at
  // the first `=`, so `A=b=c` gives A the value `b=c`.
  for (; entries != nullptr && *entries != nullptr; ++entries) {
    const std::string_view entry = *entries;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return environment;
}

}  // namespace feruna
