/*
 * Tests Result and its early-return macros: FERUNA_TRY binds a success value to a new declaration
 * or an existing lvalue and otherwise returns the error, FERUNA_RETURN_IF_ERROR returns only the
 * error, and the _MAP forms pass the error through a function first. Small helper chains let each
 * test see which step returned and what value or error came out.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feruna {
namespace {

struct ParseError {
  std::string text;
};

struct PageError {
  int status;
  std::string body;
};

// The error-translating function given to the _MAP macros: it turns a ParseError into a 400 page
// carrying its text.
PageError as_page(ParseError error) { return PageError{400, "bad: " + error.text}; }

Result<int, ParseError> parse_digit(char c) {
  if (c < '0' || c > '9') return make_err(ParseError{std::string(1, c)});
  return c - '0';
}

Result<Unit, ParseError> require_even(int n) {
  if (n % 2 != 0) return make_err(ParseError{"odd"});
  return Unit{};
}

// Each step records that it ran, so the tests see where the early return happened.
Result<int, ParseError> sum_of_even_digits(std::string_view text, std::vector<int>& seen) {
  int sum = 0;
  for (char c : text) {
    // On a non-digit the function returns here, before seen grows; on success digit holds the
    // parsed value.
    FERUNA_TRY(const int digit, parse_digit(c));
    seen.push_back(digit);
    // An odd digit returns after it was recorded, so for 23x seen ends at {2, 3} and x is never
    // parsed.
    FERUNA_RETURN_IF_ERROR(require_even(digit));
    sum += digit;
  }
  return sum;
}

TEST(ResultTry, PropagatesTheFirstErrorAndStopsThere) {
  const struct {
    const char* text;
    std::optional<int> sum;
    std::string error;
    std::vector<int> seen;
  } cases[] = {
      {"", 0, "", {}},
      {"248", 14, "", {2, 4, 8}},
      {"2x4", std::nullopt, "x", {2}},
      {"23x", std::nullopt, "odd", {2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<int> seen;
    auto result = sum_of_even_digits(c.text, seen);
    EXPECT_EQ(seen, c.seen) << c.text;
    if (c.sum) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(result.value(), *c.sum);
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().text, c.error);
    }
  }
}

Result<std::string, PageError> digit_page(char c) {
  // Both errors leave as PageError: 'z' gives body bad: z, and '7' gives bad: odd.
  FERUNA_TRY_MAP(const int digit, parse_digit(c), as_page);
  FERUNA_RETURN_IF_ERROR_MAP(require_even(digit), as_page);
  return "digit " + std::to_string(digit);
}

TEST(ResultTry, MapVariantsTranslateTheErrorFamily) {
  EXPECT_EQ(digit_page('6').value(), "digit 6");
  auto not_digit = digit_page('z');
  ASSERT_FALSE(not_digit);
  EXPECT_EQ(not_digit.error().status, 400);
  EXPECT_EQ(not_digit.error().body, "bad: z");
  auto odd = digit_page('7');
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().body, "bad: odd");
}

Result<std::unique_ptr<int>, std::string> boxed(int n) {
  if (n < 0) return make_err(std::string("negative"));
  return std::make_unique<int>(n);
}

struct Holder {
  std::unique_ptr<int> box;
};

Result<int, std::string> unbox_twice(int a, int b) {
  Holder holder;
  FERUNA_TRY(holder.box, boxed(a));  // assigns to an existing member
  FERUNA_TRY(auto other, boxed(b));  // move-only values are moved, not copied
  return *holder.box + *other;
}

TEST(ResultTry, MovesMoveOnlyValuesIntoDeclarationsAndLvalues) {
  EXPECT_EQ(unbox_twice(2, 3).value(), 5);
  EXPECT_EQ(unbox_twice(2, -1).error(), "negative");
  EXPECT_EQ(unbox_twice(-1, 3).error(), "negative");
}

Result<Unit, std::string> check_named(const Result<int, std::string>& earlier, bool& reached) {
  // Takes a const lvalue Result; the test below checks that its value is still 4 afterwards.
  FERUNA_RETURN_IF_ERROR(earlier);
  reached = true;
  return Unit{};
}

TEST(ResultTry, ReturnIfErrorAcceptsANamedResultAndLeavesItsValue) {
  bool reached = false;
  const Result<int, std::string> good = 4;
  EXPECT_TRUE(check_named(good, reached));
  EXPECT_TRUE(reached);
  EXPECT_EQ(good.value(), 4);
  reached = false;
  const Result<int, std::string> bad = make_err(std::string("earlier failed"));
  EXPECT_EQ(check_named(bad, reached).error(), "earlier failed");
  EXPECT_FALSE(reached);
}

// A single statement: an unbraced if-else around it keeps its meaning.
Result<int, std::string> guarded(bool check, Result<Unit, std::string> step) {
  // Were the macro more than one statement, the else would no longer belong to this if; with check
  // false the step is never looked at and 2 comes back.
  if (check)
    FERUNA_RETURN_IF_ERROR(std::move(step));
  else
    return 2;
  // Reached only when check holds and the step succeeded.
  return 1;
}

TEST(ResultTry, ReturnIfErrorIsOneStatement) {
  EXPECT_EQ(guarded(true, Unit{}).value(), 1);
  EXPECT_EQ(guarded(true, make_err(std::string("no"))).error(), "no");
  EXPECT_EQ(guarded(false, make_err(std::string("no"))).value(), 2);
}

}  // namespace
}  // namespace feruna
