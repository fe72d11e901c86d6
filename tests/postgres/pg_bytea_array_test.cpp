// bytea[] values as PostgreSQL sends them in binary form, and damaged copies of them.

#include "sync/postgres/pg_bytea_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postgres_test_database.h"
#include "sync/postgres/pg_connection.h"

namespace feruna::testing {
namespace {

class PgByteaArray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_postgres_cluster().installed()) {
      GTEST_SKIP() << shared_postgres_cluster().problem();
    }
    auto db = PgConnection::connect(fresh_postgres_database());
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_.emplace(std::move(db).value());
  }

  // The value of `expression` as the server sends it in binary form.
  std::string binary(const std::string& expression) {
    // binary_result asks for the binary format, so text(0, 0) holds the raw array encoding that
    // for_each_pg_bytea_element parses.
    auto found = db_->exec("SELECT " + expression, {}, /*binary_result=*/true);
    EXPECT_TRUE(found.ok()) << found.error().message();
    // On failure the empty string returned is itself an unreadable array, so the caller's check
    // fails as well.
    return found.ok() ? found->text(0, 0) : std::string();
  }

  static Result<std::vector<std::string>, SyncStoreError> elements(std::string_view value) {
    std::vector<std::string> seen;
    // Elements are added to seen in callback order; any error from the walk is returned instead of
    // the list.
    FERUNA_RETURN_IF_ERROR(for_each_pg_bytea_element(
        value, [&seen](std::string_view element) -> Result<Unit, SyncStoreError> {
          seen.emplace_back(element);
          return Unit{};
        }));
    return seen;
  }

  std::optional<PgConnection> db_;
};

TEST_F(PgByteaArray, ElementsComeInOrderWithoutNulls) {
  // The expected lists show a NULL element skipped, an empty bytea kept, order preserved, and a
  // lower bound of 5 still giving both elements.
  const struct {
    std::string expression;
    std::vector<std::string> elements;
  } cases[] = {
      {"ARRAY[]::bytea[]", {}},
      {"ARRAY['\\x01'::bytea]", {std::string("\x01", 1)}},
      {"ARRAY['\\x0102'::bytea, NULL, ''::bytea, '\\x00ff'::bytea]",
       {std::string("\x01\x02", 2), "", std::string("\x00\xff", 2)}},
      {"ARRAY(SELECT decode(lpad(to_hex(i), 2, '0'), 'hex') FROM generate_series(1, 3) i)",
       {"\x01", "\x02", "\x03"}},
      {"('[5:6]={\"\\\\x0a\",\"\\\\x0b\"}')::bytea[]", {"\x0a", "\x0b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // Each expression is sent to the server, so the parser sees PostgreSQL's own encoding,
    // including the array bounds.
    auto found = elements(binary(c.expression));
    ASSERT_TRUE(found.ok()) << found.error().message();
    // Comparing whole vectors also checks the count, so an extra or missing element fails.
    EXPECT_EQ(*found, c.elements);
  }
}

TEST_F(PgByteaArray, WhatIsNotAOneDimensionalByteaArrayIsRefusedWholeAndPassesNothing) {
  // A valid two-element array; the cases below cut or extend it to make damaged copies.
  const std::string two = binary("ARRAY['\\x0102'::bytea, '\\x03'::bytea]");
  const std::string cases[] = {
      "",
      two.substr(0, 8),                                     // no element type
      two.substr(0, two.size() - 1),                        // the last element cut short
      two + "x",                                            // bytes after the last element
      binary("ARRAY[['\\x01'::bytea], ['\\x02'::bytea]]"),  // two dimensions
      binary("ARRAY[1, 2]::integer[]"),                     // not bytea
      binary("'\\x0102'::bytea"),                           // not an array
  };
  for (const std::string& value : cases) {
    SCOPED_TRACE(value.size());
    auto found = elements(value);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind(), SyncStoreError::Kind::Database);
    // Whatever the damage, every case must give the same Database kind and this one fixed text.
    EXPECT_EQ(found.error().text(), "PostgreSQL sent an unreadable bytea array");
  }
}

}  // namespace
}  // namespace feruna::testing
