/*
 * Checks the two upload header checks. check_upload_headers looks only at the request head and the
 * body length. parse_streamed_upload also gets the two hashes that UploadBody takes while the body
 * streams. The checks run in a fixed order and the first failing one gives the refusal, so each
 * refusal case is valid up to its own check. Other cases cover the bundle size limit, the kept
 * length used for quotas, the owner identity, and the trimming or dropping of optional headers.
 */
#include "api/upload_request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "support/http_requests.h"

namespace feruna {
namespace {

// kContent is 13 bytes and kStudy 19, which the size-limit messages use.
constexpr const char* kParsedUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOwner = "acct:ann@example.org";
const std::string kContent = "content-bytes";
const std::string kStudy = "study-history-bytes";

using Headers = std::map<std::string, std::string>;

// A complete two-bundle upload; each case edits its headers or body.
Headers full_headers() {
  // Lengths 13 and 19, with hashes from bundle_hash of the same texts.
  return {{"x-feruna-visibility", "public"},
          {"x-feruna-content-hash", bundle_hash(kContent)},
          {"x-feruna-content-length", std::to_string(kContent.size())},
          {"x-feruna-study-history-hash", bundle_hash(kStudy)},
          {"x-feruna-study-history-length", std::to_string(kStudy.size())}};
}

HttpRequest upload_request(Headers headers, std::string body) {
  return testing_support::make_request("POST",
                                       std::string("/api/v1/decks/") + kParsedUuid + "/upload",
                                       std::move(headers), std::move(body));
}

// parse_streamed_upload of a request with this body, with the hashes an UploadBody takes of
// it split at the declared content length.
Result<StreamedUpload, HttpResponse> parse(const Headers& headers, const std::string& body,
                                           SyncLimits limits = SyncLimits{},
                                           std::string owner = kOwner) {
  // strtoull reads the declared content length and the split is clamped to the body size. A
  // missing header gives 0, so the whole body is hashed as study history. "x" gives 0. "-1" and an
  // overflowing value give a huge number, which the clamp reduces to the body size. With full
  // headers and 32 bytes, the split is 13.
  const auto declared = headers.find("x-feruna-content-length");
  const size_t split =
      declared == headers.end()
          ? 0
          : std::min(body.size(),
                     static_cast<size_t>(std::strtoull(declared->second.c_str(), nullptr, 10)));
  // The request's own body stays empty; only the body length and the two hashes stand for it.
  return parse_streamed_upload(kParsedUuid, std::move(owner), upload_request(headers, ""),
                               body.size(), bundle_hash(body.substr(0, split)),
                               bundle_hash(body.substr(split)), limits);
}

Headers without(Headers headers, std::initializer_list<const char*> names) {
  for (const char* name : names) headers.erase(name);
  return headers;
}

// Both helpers edit a copy, so calls nest: with(with(full, a, x), b, y) changes two headers.
Headers with(Headers headers, const std::string& name, const std::string& value) {
  headers[name] = value;
  return headers;
}

// Visibility is checked before lengths: "bogus" wins over the unreadable length "x". "-1", 2^64
// and "1e3" are not unsigned integers. Hash and length must come in pairs. UINT64_MAX plus 1
// overflows and is "too large". A body one byte long or short does not match. A declared 1 TiB
// content against an empty body is refused for length, not size, under default limits. An
// uppercase hash is compared as text and mismatches. A blank hash is empty after trimming. A zero
// study-history length with the content covering the whole body is refused for empty bytes.
TEST(UploadRequestParser, RefusalsInCheckOrder) {
  const std::string both = kContent + kStudy;
  const Headers full = full_headers();
  const Headers content_only =
      without(full, {"x-feruna-study-history-hash", "x-feruna-study-history-length"});
  const std::string upper_hash = "sha256:" + std::string(64, 'A');
  const struct {
    Headers headers;
    std::string body;
    ResponseStatus status;
    std::string text;
  } cases[] = {
      {without(full, {"x-feruna-visibility"}), both, ResponseStatus::BadRequest,
       "missing x-feruna-visibility header"},
      {with(full, "x-feruna-visibility", "Public"), both, ResponseStatus::BadRequest,
       "unknown deck visibility"},
      {with(with(full, "x-feruna-visibility", "bogus"), "x-feruna-content-length", "x"), both,
       ResponseStatus::BadRequest, "unknown deck visibility"},
      {with(full, "x-feruna-content-length", "-1"), both, ResponseStatus::BadRequest,
       "x-feruna-content-length must be an unsigned integer"},
      {with(full, "x-feruna-content-length", "18446744073709551616"), both,
       ResponseStatus::BadRequest, "x-feruna-content-length must be an unsigned integer"},
      {without(full, {"x-feruna-content-length"}), both, ResponseStatus::BadRequest,
       "content hash and length must be supplied together"},
      {without(full, {"x-feruna-content-hash"}), both, ResponseStatus::BadRequest,
       "content hash and length must be supplied together"},
      {with(full, "x-feruna-study-history-length", "1e3"), both, ResponseStatus::BadRequest,
       "x-feruna-study-history-length must be an unsigned integer"},
      {without(full, {"x-feruna-study-history-hash"}), both, ResponseStatus::BadRequest,
       "study-history hash and length must be supplied together"},
      {without(full, {"x-feruna-content-hash", "x-feruna-content-length",
                      "x-feruna-study-history-hash", "x-feruna-study-history-length"}),
       both, ResponseStatus::BadRequest,
       "sync upload must include a content or study-history bundle"},
      {with(with(full, "x-feruna-content-length", "18446744073709551615"),
            "x-feruna-study-history-length", "1"),
       both, ResponseStatus::BadRequest, "declared sync payload lengths are too large"},
      {full, both + "x", ResponseStatus::BadRequest,
       "request body length does not match declared sync payload lengths"},
      {full, both.substr(1), ResponseStatus::BadRequest,
       "request body length does not match declared sync payload lengths"},
      {with(content_only, "x-feruna-content-length", "1099511627776"), "",
       ResponseStatus::BadRequest,
       "request body length does not match declared sync payload lengths"},
      {with(content_only, "x-feruna-content-hash", upper_hash), kContent,
       ResponseStatus::BadRequest,
       "sync bundle hash mismatch: declared " + upper_hash + ", actual " + bundle_hash(kContent)},
      {with(content_only, "x-feruna-content-hash", " "), kContent, ResponseStatus::BadRequest,
       "bundle_hash must not be empty"},
      {with(full, "x-feruna-study-history-hash", bundle_hash(kContent)), both,
       ResponseStatus::BadRequest,
       "sync bundle hash mismatch: declared " + bundle_hash(kContent) + ", actual " +
           bundle_hash(kStudy)},
      {with(with(with(full, "x-feruna-study-history-length", "0"), "x-feruna-content-length",
                 std::to_string(both.size())),
            "x-feruna-content-hash", bundle_hash(both)),
       both, ResponseStatus::BadRequest, "bytes must not be empty"},
      {with(without(full, {"x-feruna-study-history-hash", "x-feruna-study-history-length"}),
            "x-feruna-content-length", "0"),
       "", ResponseStatus::BadRequest,
       "sync upload must include a content or study-history bundle"},
      {with(full, "x-feruna-expected-revision", "1\n2"), both, ResponseStatus::BadRequest,
       "expected_revision must fit on one line"},
  };
  for (const auto& c : cases) {
    Result<StreamedUpload, HttpResponse> parsed = parse(c.headers, c.body);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), text_response(c.status, c.text));
    // Before the body arrives, the head alone gives the same refusal, except for the checks
    // that look at the body's bytes or come after them.
    const bool needs_body = c.text.starts_with("sync bundle hash mismatch") ||
                            c.text.ends_with("must not be empty") ||
                            c.text.starts_with("expected_revision") ||
                            (c.text.starts_with("sync upload must include") &&
                             c.headers.contains("x-feruna-content-length"));
    // The head check gets the body size as the request's declared length.
    const Result<DeclaredUploadBody, HttpResponse> head =
        check_upload_headers(upload_request(c.headers, ""), c.body.size(), SyncLimits{});
    if (needs_body) {
      EXPECT_TRUE(head) << c.text;
    } else {
      ASSERT_FALSE(head) << c.text;
      EXPECT_EQ(head.error(), parsed.error());
    }
  }
}

// The limit is inclusive. With 13, the 13-byte content passes and the 19-byte study history gives
// 413. With 12, the content is refused first. The head check with the declared sum of 32 gives the
// same refusal, and with no limit the upload passes.
TEST(UploadRequestParser, BundleSizeLimit) {
  SyncLimits limits;
  limits.max_bundle_bytes = kContent.size();
  Result<StreamedUpload, HttpResponse> parsed = parse(full_headers(), kContent + kStudy, limits);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), text_response(ResponseStatus::PayloadTooLarge,
                                          "study-history bundle is 19 bytes, limit is 13 bytes"));
  limits.max_bundle_bytes = kContent.size() - 1;
  parsed = parse(full_headers(), kContent + kStudy, limits);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), text_response(ResponseStatus::PayloadTooLarge,
                                          "content bundle is 13 bytes, limit is 12 bytes"));
  const uint64_t declared = kContent.size() + kStudy.size();
  EXPECT_EQ(check_upload_headers(upload_request(full_headers(), ""), declared, limits).error(),
            parsed.error());
  limits.max_bundle_bytes.reset();
  EXPECT_TRUE(parse(full_headers(), kContent + kStudy, limits));
}

// The quota check of the head weighs the bundle the upload keeps.
TEST(UploadRequestParser, HeadGivesTheDeclaredLengthOfTheKeptBundle) {
  const Headers content_only =
      without(full_headers(), {"x-feruna-study-history-hash", "x-feruna-study-history-length"});
  const Headers study_only =
      without(full_headers(), {"x-feruna-content-hash", "x-feruna-content-length"});
  const std::vector<std::pair<Headers, uint64_t>> cases = {
      {full_headers(), kStudy.size()},
      {content_only, kContent.size()},
      {study_only, kStudy.size()},
  };
  // The declared lengths are summed so the head check sees a matching body. kept_length is the
  // study-history length when one is declared, else the content length.
  for (const auto& [headers, kept] : cases) {
    uint64_t body = 0;
    for (const char* name : {"x-feruna-content-length", "x-feruna-study-history-length"}) {
      if (headers.contains(name)) body += std::stoull(headers.at(name));
    }
    const auto head = check_upload_headers(upload_request(headers, ""), body, SyncLimits{});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kept_length(), kept);
  }
}

// The owner is a parameter, not a header. " " is empty after trimming, and an inner CR is refused
// as multi-line.
TEST(UploadRequestParser, OwnerIdentityMustBeOneLine) {
  Result<StreamedUpload, HttpResponse> parsed = parse(full_headers(), kContent + kStudy, {}, " ");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().body, "owner_identity must not be empty");
  parsed = parse(full_headers(), kContent + kStudy, {}, "acct:a\r@b");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().body, "owner_identity must fit on one line");
}

// Revision, device name and visibility are read from headers. The revision is trimmed to "02" and
// not parsed, so its leading zero stays. The request holds no bundle bytes and no spool; only
// hashes and lengths are returned beside it.
TEST(UploadRequestParser, FillsTheRequestAndGivesBothBundlesHashes) {
  Headers headers = full_headers();
  headers["x-feruna-expected-revision"] = " 02 ";
  headers["x-feruna-device-name"] = " Ann's phone ";
  headers["x-feruna-visibility"] = "unlisted";
  Result<StreamedUpload, HttpResponse> streamed = parse(headers, kContent + kStudy);
  ASSERT_TRUE(streamed);
  const UploadRequest& request = streamed->request;
  EXPECT_EQ(request.deck_uuid, kParsedUuid);
  EXPECT_EQ(request.owner_identity, kOwner);
  EXPECT_EQ(request.visibility, DeckVisibility::Unlisted);
  EXPECT_EQ(request.expected_revision, std::optional<std::string>("02"));
  EXPECT_EQ(request.last_upload_device_name, std::optional<std::string>("Ann's phone"));
  EXPECT_FALSE(request.content_bundle || request.study_history_bundle || request.spooled);
  ASSERT_TRUE(streamed->content && streamed->study_history);
  EXPECT_EQ(streamed->content->hash, bundle_hash(kContent));
  EXPECT_EQ(streamed->content->length, kContent.size());
  EXPECT_EQ(streamed->study_history->hash, bundle_hash(kStudy));
  EXPECT_EQ(streamed->study_history->length, kStudy.size());
  // A content length of 0 declares no content bundle, whatever its hash says.
  headers = with(full_headers(), "x-feruna-content-length", "0");
  headers["x-feruna-content-hash"] = "not looked at";
  // The body is only the study history. The helper's split is min(19, 0) = 0, so all of it is
  // hashed as study history.
  streamed = parse(headers, kStudy);
  ASSERT_TRUE(streamed);
  EXPECT_FALSE(streamed->content);
  ASSERT_TRUE(streamed->study_history);
  EXPECT_EQ(streamed->study_history->length, kStudy.size());
}

// A leading plus sign is accepted, so "+0" declares no content bundle, unlike "-1", which is
// refused.
TEST(UploadRequestParser, ZeroContentLengthSendsOnlyTheStudyHistory) {
  Headers headers = with(full_headers(), "x-feruna-content-length", "+0");
  headers["x-feruna-content-hash"] = "not looked at";
  Result<StreamedUpload, HttpResponse> parsed = parse(headers, kStudy);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->content);
  ASSERT_TRUE(parsed->study_history);
  EXPECT_EQ(parsed->study_history->hash, bundle_hash(kStudy));
}

// The hash header is trimmed before comparison, and a blank expected revision counts as absent
// rather than refused.
TEST(UploadRequestParser, ContentOnlyWithoutOptionalHeaders) {
  Headers headers =
      without(full_headers(), {"x-feruna-study-history-hash", "x-feruna-study-history-length"});
  headers["x-feruna-content-hash"] = " " + bundle_hash(kContent) + " ";
  headers["x-feruna-expected-revision"] = "  ";
  Result<StreamedUpload, HttpResponse> parsed = parse(headers, kContent);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->content);
  EXPECT_EQ(parsed->content->hash, bundle_hash(kContent));
  EXPECT_EQ(parsed->content->length, kContent.size());
  EXPECT_FALSE(parsed->study_history);
  EXPECT_FALSE(parsed->request.expected_revision);
  EXPECT_FALSE(parsed->request.last_upload_device_name);
}

// Blank and multi-line device names are dropped without refusing the upload, unlike a multi-line
// expected revision.
TEST(UploadRequestParser, DeviceNamesThatAreBlankOrMultiLineAreDropped) {
  for (const char* name : {"", "  ", "line\nbreak", "carriage\rreturn"}) {
    Result<StreamedUpload, HttpResponse> parsed =
        parse(with(full_headers(), "x-feruna-device-name", name), kContent + kStudy);
    ASSERT_TRUE(parsed) << name;
    EXPECT_FALSE(parsed->request.last_upload_device_name) << name;
  }
}

}  // namespace
}  // namespace feruna
