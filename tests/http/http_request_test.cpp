/*
 * Checks HttpRequest's header lookup on requests built by a test helper. header matches names
 * regardless of ASCII case. required_header turns a missing, empty or white-space-only value into
 * a 400 text response whose message repeats the name exactly as the caller spelled it.
 */
#include "http/http_request.h"

#include <gtest/gtest.h>

#include "support/http_requests.h"

namespace feruna {
namespace {

HttpRequest request_with(std::map<std::string, std::string> headers) {
  return testing_support::make_request("GET", "/", std::move(headers));
}

TEST(HttpRequest, HeaderLookupIgnoresCase) {
  const HttpRequest request = request_with({{"x-feruna-revision", "4"}});
  EXPECT_EQ(request.header("X-Feruna-Revision"), "4");
  EXPECT_EQ(request.header("x-feruna-revision"), "4");
  EXPECT_EQ(request.header("x-feruna-other"), std::nullopt);
}

TEST(HttpRequest, RequiredHeaderRefusesMissingOrBlankWithTheNameAsPassed) {
  // The blank value is a single U+3000, so blankness is judged by Unicode white space, not only
  // ASCII spaces.
  const HttpRequest request =
      request_with({{"authorization", "Bearer x"}, {"x-empty", ""}, {"x-blank", "\xe3\x80\x80"}});
  EXPECT_EQ(request.required_header("Authorization").value(), "Bearer x");
  for (const char* name : {"X-Missing", "x-empty", "X-Blank"}) {
    const Result<std::string, HttpResponse> result = request.required_header(name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), text_response(ResponseStatus::BadRequest,
                                            "missing " + std::string(name) + " header"));
  }
}

}  // namespace
}  // namespace feruna
