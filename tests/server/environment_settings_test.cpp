/*
 * Checks that read_settings turns an Environment map into EnvironmentSettings. Unset or blank
 * values fall back to defaults; numbers, texts, the service mode, the allow-list and the option
 * settings are each parsed by fixed rules; errors name the variable. The name tables list the
 * variables in the same order as the struct fields gathered by limit_values and text_values, so
 * one index pairs a name with its field. A final test sets every variable to a bad value and
 * removes them one at a time, which fixes the order in which read_settings checks them.
 */
#include "server/environment_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace feruna {
namespace {

// Order must match limit_values index for index, since the tests pair kLimitNames[i] with the i-th
// field.
const char* const kLimitNames[] = {
    "FERUNA_SYNC_MAX_BUNDLE_BYTES",
    "FERUNA_SYNC_MAX_BUNDLE_EXPANDED_BYTES",
    "FERUNA_SYNC_MAX_BUNDLE_ENTRIES",
    "FERUNA_SYNC_MAX_DECK_FILE_BYTES",
    "FERUNA_SYNC_MAX_DECKS_PER_OWNER",
    "FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER",
    "FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL",
    "FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR",
    "FERUNA_SYNC_MAX_OAUTH_STARTS_PER_INSTANCE_PER_HOUR",
    "FERUNA_SYNC_MAX_PENDING_OAUTH_LOGINS_PER_INSTANCE",
};

// Order must match text_values index for index; it also sets where these variables sit in the
// reading-order test.
const char* const kTextNames[] = {
    "FERUNA_SYNC_CONTROLLER_NAME",
    "FERUNA_SYNC_CONTROLLER_CONTACT",
    "FERUNA_SYNC_CONTROLLER_FEDI",
    "FERUNA_SYNC_DPO_CONTACT",
    "FERUNA_SYNC_RIGHTS_CONTACT",
    "FERUNA_SYNC_PRIVACY_NOTICE_VERSION",
    "FERUNA_SYNC_DATA_CATEGORIES",
    "FERUNA_SYNC_PROCESSING_PURPOSES",
    "FERUNA_SYNC_LAWFUL_BASIS",
    "FERUNA_SYNC_RECIPIENTS",
    "FERUNA_SYNC_INTERNATIONAL_TRANSFERS",
    "FERUNA_SYNC_RETENTION_POLICY",
    "FERUNA_SYNC_COMPLAINT_CONTACT",
};

// Gathers the ten limit fields in kLimitNames order so one loop can test each limit by index.
std::array<std::optional<uint64_t>, 10> limit_values(const SyncLimits& l) {
  return {l.max_bundle_bytes,
          l.max_bundle_expanded_bytes,
          l.max_bundle_entries,
          l.max_deck_file_bytes,
          l.max_decks_per_owner,
          l.max_storage_bytes_per_owner,
          l.max_storage_bytes_total,
          l.max_oauth_starts_per_client_per_hour,
          l.max_oauth_starts_per_instance_per_hour,
          l.max_pending_oauth_logins_per_instance};
}

// Gathers the thirteen notice texts in kTextNames order for the index-based checks.
std::array<std::optional<std::string>, 13> text_values(const PrivacyNoticeConfig& p) {
  return {p.controller_name,  p.controller_contact,      p.controller_fedi,
          p.dpo_contact,      p.rights_contact,          p.privacy_notice_version,
          p.data_categories,  p.processing_purposes,     p.lawful_basis,
          p.recipients,       p.international_transfers, p.retention_policy,
          p.complaint_contact};
}

TEST(ReadSettings, DefaultsWhenUnsetOrBlank) {
  // An unrelated variable with invalid bytes must be ignored, and the lower-case spelling of a
  // real name must not be read, since names are matched exactly.
  Environment blank = {{"UNRELATED", "\xff"}, {"feruna_sync_max_bundle_bytes", "x"}};
  for (const char* name : kLimitNames) blank[name] = " \t\xe2\x80\x83";
  for (const char* name : kTextNames) blank[name] = "\n";
  blank["FERUNA_SYNC_SERVICE_MODE"] = " ";
  blank["FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST"] = "";
  blank["FERUNA_SYNC_MAX_CONCURRENT_REQUESTS"] = " ";
  blank["FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES"] = " ";
  blank["FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS"] = "\t";
  blank["FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS"] = " ";
  blank["FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS"] = " ";
  blank["FERUNA_SYNC_DATABASE_WAIT_SECONDS"] = " ";
  for (const char* name :
       {"FERUNA_SYNC_BIND", "FERUNA_SYNC_STORAGE_ROOT", "FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER",
        "FERUNA_SYNC_TRUSTED_PROXIES", "FERUNA_SYNC_ACCESS_LOG", "FERUNA_SYNC_METRICS_BIND"}) {
    blank[name] = " ";
  }
  // Both an empty environment and one where every variable is blank must give the same default
  // settings.
  for (const Environment& environment : {Environment{}, blank}) {
    const auto settings = read_settings(environment);
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(*settings, EnvironmentSettings{});
    // These pin the default numbers, because comparing with a default-built EnvironmentSettings
    // alone would let a changed default pass unnoticed.
    EXPECT_EQ(settings->limits.max_bundle_entries, 20000u);
    EXPECT_EQ(settings->max_concurrent_requests, 64u);
    EXPECT_EQ(settings->connection.max_buffered_body_bytes, 536870912u);
    EXPECT_EQ(settings->connection.request_head_timeout_seconds, 60u);
    EXPECT_EQ(settings->connection.request_body_timeout_seconds, 3600u);
    EXPECT_EQ(settings->shutdown_grace_seconds, 30u);
    EXPECT_EQ(settings->database_wait_seconds, 15u);
  }
}

TEST(ReadSettings, ShutdownGraceMayBeZero) {
  // 0 stops without waiting for requests in flight; nothing is raised.
  for (const auto& [text, expected] : {std::pair{"0", 0u}, std::pair{" 120 ", 120u}}) {
    const auto parsed = read_settings({{"FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS", text}});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->shutdown_grace_seconds, expected) << text;
  }
}

TEST(ReadSettings, EveryLimitParsesAndRefusesByItsOwnName) {
  for (size_t i = 0; i < std::size(kLimitNames); ++i) {
    const std::string name = kLimitNames[i];
    // Surrounding spaces, a plus sign and leading zeros are all accepted: " +0012 " reads as 12.
    const auto parsed = read_settings({{name, " +0012 "}});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(limit_values(parsed->limits)[i], 12u) << name;
    // Refused forms are a sign without digits, a minus sign, separators, exponents, inner spaces,
    // hex, and 18446744073709551616, which is one past the largest uint64_t.
    for (const char* bad : {"-5", "1,000", "1e6", "+", "12 3", "18446744073709551616", "0x10"}) {
      const auto refused = read_settings({{name, bad}});
      ASSERT_FALSE(refused.ok()) << name << "=" << bad;
      EXPECT_EQ(refused.error(), name + " must be an unsigned integer");
    }
  }
  // The largest uint64_t value and zero are both accepted for limits, with no clamping.
  const auto max = read_settings({{"FERUNA_SYNC_MAX_DECKS_PER_OWNER", "18446744073709551615"},
                                  {"FERUNA_SYNC_MAX_BUNDLE_BYTES", "0"}});
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->limits.max_decks_per_owner, UINT64_MAX);
  EXPECT_EQ(max->limits.max_bundle_bytes, 0u);
}

TEST(ReadSettings, ConcurrencyDefaultsTo64AndZeroBecomesOne) {
  const struct {
    const char* value;
    uint64_t expected;
  } cases[] = {{"0", 1}, {"1", 1}, {" 7 ", 7}, {"+64", 64}};
  for (const auto& c : cases) {
    const auto parsed = read_settings({{"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS", c.value}});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->max_concurrent_requests, c.expected) << c.value;
  }
  EXPECT_EQ(read_settings({{"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS", "-1"}}).error(),
            "FERUNA_SYNC_MAX_CONCURRENT_REQUESTS must be an unsigned integer");
}

TEST(ReadSettings, ConnectionLimits) {
  // ConnectionLimits compares in the order head timeout, buffered bytes, body timeout. The first
  // row shows that both timeouts of 0 become 1 while a buffered limit of 0 stays 0.
  const struct {
    const char* buffered;
    const char* head_timeout;
    const char* body_timeout;
    ConnectionLimits expected;
  } cases[] = {
      // No buffered body at all; time-outs of at least a second.
      {"0", "0", "0", {1, 0, 1}},
      {" 1048576 ", "+5", " 90 ", {5, 1048576, 90}},
      {"18446744073709551615",
       "18446744073709551615",
       "18446744073709551615",
       {UINT64_MAX, UINT64_MAX, UINT64_MAX}},
  };
  for (const auto& c : cases) {
    const auto parsed =
        read_settings({{"FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES", c.buffered},
                       {"FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS", c.head_timeout},
                       {"FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS", c.body_timeout}});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->connection, c.expected) << c.buffered << " " << c.head_timeout;
  }
}

TEST(ReadSettings, DatabaseWaitDefaultsTo15AndZeroBecomesOne) {
  const struct {
    const char* value;
    uint64_t expected;
  } cases[] = {{"0", 1}, {" 3 ", 3}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) {
    const auto parsed = read_settings({{"FERUNA_SYNC_DATABASE_WAIT_SECONDS", c.value}});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->database_wait_seconds, c.expected) << c.value;
  }
}

TEST(ReadSettings, ServiceMode) {
  const struct {
    const char* value;
    std::optional<ServiceMode> expected;  // absent: refused
  } cases[] = {
      {"public", ServiceMode::Public},     {" domestic\n", ServiceMode::Domestic},
      {"personal", ServiceMode::Domestic}, {"Public", std::nullopt},
      {"DOMESTIC", std::nullopt},          {"private", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = read_settings({{"FERUNA_SYNC_SERVICE_MODE", c.value}});
    if (c.expected) {
      ASSERT_TRUE(parsed.ok()) << c.value;
      EXPECT_EQ(parsed->privacy.service_mode, *c.expected);
    } else {
      ASSERT_FALSE(parsed.ok()) << c.value;
      EXPECT_EQ(parsed.error(), "FERUNA_SYNC_SERVICE_MODE must be public or domestic");
    }
  }
}

TEST(ReadSettings, EveryTextIsTrimmedAndMustFitOnOneLine) {
  for (size_t i = 0; i < std::size(kTextNames); ++i) {
    const std::string name = kTextNames[i];
    // Leading and trailing spaces and the final newline are removed, but the inner comma and
    // spaces are kept.
    const auto parsed = read_settings({{name, "  Ada Lovelace, London \n"}});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(text_values(parsed->privacy)[i], "Ada Lovelace, London") << name;
    // Any carriage return or line feed left after trimming is refused, whether alone or as a pair.
    for (const char* bad : {"a\nb", "a\rb", "a\r\nb"}) {
      const auto refused = read_settings({{name, bad}});
      ASSERT_FALSE(refused.ok()) << name;
      EXPECT_EQ(refused.error(), name + " must fit on one line");
    }
  }
}

TEST(ReadSettings, AllowListIsASetOfTrimmedNonEmptyPieces) {
  const struct {
    const char* value;
    std::set<std::string> expected;
  } cases[] = {
      {", acct:a@x.org ,acct:a@x.org,  ", {"acct:a@x.org"}},
      {"acct:b@y,acct:A@x, acct:a@x", {"acct:A@x", "acct:a@x", "acct:b@y"}},
      {",,,", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = read_settings({{"FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST", c.value}});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->privacy.domestic_registration_allowlist, c.expected) << c.value;
  }
  EXPECT_EQ(read_settings({{"FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST", "a,\nb"}}).error(),
            "FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST must fit on one line");
}

TEST(ReadSettings, TheFirstBadVariableInReadingOrderIsReported) {
  // Every variable bad at once: each must be reported only after all earlier ones are fixed.
  struct Bad {
    std::string name;
    std::string value;
    std::string message;
  };
  // Filled in the order read_settings checks the variables, each entry with a value that fails and
  // the exact message that failure gives.
  std::vector<Bad> order;
  const auto number = [&order](const std::string& name) {
    order.push_back({name, "x", name + " must be an unsigned integer"});
  };
  const auto line = [&order](const std::string& name) {
    order.push_back({name, "a\nb", name + " must fit on one line"});
  };
  for (const char* name : kLimitNames) number(name);
  order.push_back({"FERUNA_SYNC_SERVICE_MODE", "Public",
                   "FERUNA_SYNC_SERVICE_MODE must be public or domestic"});
  for (const char* name : kTextNames) line(name);
  line("FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST");
  number("FERUNA_SYNC_MAX_CONCURRENT_REQUESTS");
  number("FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES");
  number("FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS");
  number("FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS");
  number("FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS");
  number("FERUNA_SYNC_DATABASE_WAIT_SECONDS");
  line("FERUNA_SYNC_BIND");
  line("FERUNA_SYNC_STORAGE_ROOT");
  order.push_back({"FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER", "X Real IP",
                   "FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER: invalid trusted client IP header name "
                   "`X Real IP`"});
  order.push_back({"FERUNA_SYNC_TRUSTED_PROXIES", "10.0.0.0/33",
                   "FERUNA_SYNC_TRUSTED_PROXIES: `10.0.0.0/33` is not an IP address or CIDR "
                   "range"});
  order.push_back(
      {"FERUNA_SYNC_ACCESS_LOG", "yes", "FERUNA_SYNC_ACCESS_LOG must be true or false"});
  line("FERUNA_SYNC_METRICS_BIND");
  // Every FERUNA_SYNC_ variable the usage text lists but FERUNA_SYNC_DATABASE_URL.
  ASSERT_EQ(order.size(), 37u);
  Environment environment;
  for (const Bad& bad : order) environment[bad.name] = bad.value;
  // With every bad value present, only the earliest is reported; removing it each time exposes the
  // next, so any reordering inside read_settings fails here.
  for (const Bad& bad : order) {
    const auto refused = read_settings(environment);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), bad.message);
    environment.erase(bad.name);
  }
  // Once all bad values are removed, read_settings must succeed.
  EXPECT_TRUE(read_settings(environment).ok());
}

TEST(ReadSettings, OptionSettingsAreTrimmedAndChecked) {
  const auto settings = read_settings({{"FERUNA_SYNC_BIND", " 0.0.0.0:80 "},
                                       {"FERUNA_SYNC_STORAGE_ROOT", "/var/lib/feruna-sync"},
                                       {"FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER", " X-Real-IP"},
                                       {"FERUNA_SYNC_TRUSTED_PROXIES", "192.0.2.7, fd00::/8"},
                                       {"FERUNA_SYNC_ACCESS_LOG", "true"},
                                       {"FERUNA_SYNC_METRICS_BIND", "127.0.0.1:9464"}});
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->bind, "0.0.0.0:80");
  EXPECT_EQ(settings->storage_root, "/var/lib/feruna-sync");
  EXPECT_EQ(settings->trusted_client_ip_header, "x-real-ip");
  // The space after the comma is ignored: the parsed proxies must equal those parsed from the same
  // list without it.
  EXPECT_EQ(settings->trusted_proxies, TrustedProxies::parse("192.0.2.7,fd00::/8").value());
  EXPECT_TRUE(settings->access_log);
  EXPECT_EQ(settings->metrics_bind, "127.0.0.1:9464");
  EXPECT_FALSE(read_settings({{"FERUNA_SYNC_ACCESS_LOG", "false"}})->access_log);
  // A list made only of separators and spaces is refused rather than read as no proxies.
  EXPECT_EQ(read_settings({{"FERUNA_SYNC_TRUSTED_PROXIES", " , "}}).error(),
            "FERUNA_SYNC_TRUSTED_PROXIES: names no address");
}

TEST(ReadSettings, ValuesThatAreNotUtf8AreRefusedByName) {
  // The UTF-8 check comes before any parsing, so even a numeric limit reports invalid UTF-8 rather
  // than a bad number.
  EXPECT_EQ(read_settings({{"FERUNA_SYNC_CONTROLLER_NAME", "M\xfcller"}}).error(),
            "FERUNA_SYNC_CONTROLLER_NAME must be valid UTF-8");
  EXPECT_EQ(read_settings({{"FERUNA_SYNC_MAX_BUNDLE_BYTES", "1\xff"}}).error(),
            "FERUNA_SYNC_MAX_BUNDLE_BYTES must be valid UTF-8");
}

TEST(EnvironmentSnapshot, SplitsAtTheFirstEqualsSign) {
  const char* const entries[] = {"A=1", "B==x=", "C=", "NOEQUALS", "A=2", nullptr};
  // Each entry is split at its first equals sign, so "B==x=" gives "=x=" and "C=" gives an empty
  // value. "NOEQUALS" is skipped, and the later "A=2" does not replace the first "A=1".
  const Environment expected = {{"A", "1"}, {"B", "=x="}, {"C", ""}};
  EXPECT_EQ(environment_snapshot(entries), expected);
}

}  // namespace
}  // namespace feruna
