/*
 * Checks how bundle entry names split into path components and which names check_bundle_entry_name
 * refuses, with the exact message for each.
 */
#include "sync/bundle/bundle_entry_path.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

using Parts = std::vector<std::string_view>;

TEST(BundleEntryPath, EquivalentNamesShareComponents) {
  // Repeated slashes, a trailing slash and a "." after the first component vanish, yet a leading
  // "./" keeps its "." as a component.
  for (std::string_view name : {"a/b", "a//b", "a/./b", "a/b/", "a/b//./"}) {
    EXPECT_EQ(bundle_entry_components(name), (Parts{"a", "b"})) << name;
  }
  EXPECT_EQ(bundle_entry_components("./a"), (Parts{".", "a"}));
  EXPECT_EQ(check_bundle_entry_name("Deck/ä b/c.mp3").value(), (Parts{"Deck", "ä b", "c.mp3"}));
}

TEST(BundleEntryPath, RefusedNames) {
  struct Case {
    std::string name;
    std::string message;
  };
  // The NUL cases give explicit lengths so the embedded byte stays in the string: 36 is the
  // 33-character message prefix plus "a\0b". Each invalid byte is shown as one U+FFFD, so
  // "\xc0\xaf" becomes two.
  const Case cases[] = {
      {"", "bundle entry names must not be empty"},
      {"a\\..\\..\\b", "bundle entry uses a backslash path separator: a\\..\\..\\b"},
      {std::string("a\0b", 3), std::string("bundle entry has an unsafe path: a\0b", 36)},
      {"/a", "bundle entry has an unsafe path: /a"},
      {"..", "bundle entry has an unsafe path: .."},
      {".", "bundle entry has an unsafe path: ."},
      {"a/../../b", "bundle entry has an unsafe path: a/../../b"},
      {"a/..", "bundle entry has an unsafe path: a/.."},
      // The first component fails before the ".." that follows it is looked at.
      {"\xff/..", "bundle entry is not valid Unicode: \uFFFD/.."},
      {"a/\xc0\xaf", "bundle entry is not valid Unicode: a/\uFFFD\uFFFD"},
      {"a/\x7f", "bundle entry contains an unsupported path component: a/\x7f"},
      {"a/\u009f", "bundle entry contains an unsupported path component: a/\u009f"},
  };
  for (const Case& c : cases) {
    auto checked = check_bundle_entry_name(c.name);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.message);
  }
  // Each of these characters is refused inside a later component, with the whole name in the
  // message.
  for (char forbidden : std::string("\"*:<>?|\t")) {
    const std::string name = std::string("a/b") + forbidden + "c";
    EXPECT_EQ(check_bundle_entry_name(name).error(),
              "bundle entry contains an unsupported path component: " + name);
  }
}

}  // namespace
}  // namespace feruna
