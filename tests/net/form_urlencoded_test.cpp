/*
 * Checks that form_urlencode joins pairs with "&" and "=", turns spaces into "+", and
 * percent-encodes every other byte except letters, digits, "*", "-", "." and "_" with upper-case
 * hex, including "~", "+" and "%"; an empty list gives "".
 */
#include "net/form_urlencoded.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(FormUrlencoded, EncodesEverythingButTheUnreservedSet) {
  EXPECT_EQ(form_urlencode({{"redirect_uri", "https://sync.example/cb?a=1&b=2"},
                            {"scope", "read:accounts"},
                            {"name", "Feruna Sync ~!'()*-._"},
                            {"", ""},
                            {"\u00E9", "\u20AC+%"}}),
            "redirect_uri=https%3A%2F%2Fsync.example%2Fcb%3Fa%3D1%26b%3D2&scope=read%3Aaccounts&"
            "name=Feruna+Sync+%7E%21%27%28%29*-._&=&%C3%A9=%E2%82%AC%2B%25");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace feruna
