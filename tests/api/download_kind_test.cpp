/*
 * Checks how parse_download_kind picks a DownloadScope from the query string. Only the first piece
 * whose key is exactly "kind" and that has an '=' decides. With no query or no such piece the
 * scope is Shared. That first value must match exactly, or the result is a 400 refusal.
 */
#include "api/download_kind.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(DownloadKind, FirstKindPieceDecides) {
  const struct {
    std::optional<std::string> query;
    DownloadScope scope;
  } cases[] = {
      {std::nullopt, DownloadScope::Shared},
      {"", DownloadScope::Shared},
      {"kind=shared", DownloadScope::Shared},
      {"kind=owner-study-history", DownloadScope::Owner},
      {"a=1&kind=shared&kind=bogus", DownloadScope::Shared},
      {"kind&kind=owner-study-history", DownloadScope::Owner},
      {"Kind=owner-study-history", DownloadScope::Shared},
      {"%6Bind=owner-study-history", DownloadScope::Shared},
      {"x=kind=owner-study-history", DownloadScope::Shared},
      {"&&kind=owner-study-history&", DownloadScope::Owner},
  };
  // In these cases, empty pieces, a bare "kind", keys of another case or percent-encoded keys, and
  // a value after an earlier "kind" piece all leave the decision to other pieces.
  for (const auto& c : cases) {
    Result<DownloadScope, HttpResponse> scope = parse_download_kind(c.query);
    ASSERT_TRUE(scope) << c.query.value_or("(none)");
    EXPECT_EQ(scope.value(), c.scope) << c.query.value_or("(none)");
  }
}

// The first "kind" value decides even when a later one would be valid, as "kind=bogus&kind=shared"
// shows. Comparison is exact, so "Shared" and a trailing "%20" are refused.
TEST(DownloadKind, UnknownValuesAreRefused) {
  for (const char* query : {"kind=Shared", "kind=", "kind=owner", "kind=shared%20",
                            "kind=owner-study-history=1", "kind=bogus&kind=shared"}) {
    Result<DownloadScope, HttpResponse> scope = parse_download_kind(std::string(query));
    ASSERT_FALSE(scope) << query;
    EXPECT_EQ(scope.error(), text_response(ResponseStatus::BadRequest, "unknown download kind"));
  }
}

}  // namespace
}  // namespace feruna
