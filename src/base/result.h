#pragma once
// Result<T, E>: the value of a fallible operation, either a T or an E.
// A thin wrapper over std::variant; std::expected is not usable with clang 14 here.

#include <type_traits>
#include <utility>
#include <variant>

namespace feruna {

// Wraps an error so that Result<T, E> can be built from it even when T and E coincide.
template <typename E>
struct Err {
  E error;
};

template <typename E>
Err<std::decay_t<E>> make_err(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

// Success marker for operations that return nothing.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : data_(std::in_place_index<0>, value) {}
  Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> error) : data_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> data_;
};

}  // namespace feruna

// Early-return propagation. Standard C++ (no statement expressions), so each TRY form
// expands to several statements: use it only where a declaration may stand, never as the
// unbraced body of an if or a loop.
//
//   FERUNA_TRY(auto deck, load_deck(id));        // on error: return make_err(error)
//   FERUNA_TRY(settings.port, read_port(env));   // assigns to an existing lvalue
//   FERUNA_TRY_MAP(auto form, parse_form(body), bad_request_page);
//                                                // on error: return
//                                                make_err(bad_request_page(error))
//   FERUNA_RETURN_IF_ERROR(write_row(row));      // for results whose value is not needed
//   FERUNA_RETURN_IF_ERROR_MAP(check(row), to_page);
//
// The error is moved out of the failed result and the value moved into `var`; the enclosing
// function returns a Result whose error type accepts the (mapped) error. The expression of a
// _MAP form must not hold a comma outside parentheses; wrap it in parentheses if it does.
#define FERUNA_TRY_CONCAT_INNER(a, b) a##b
#define FERUNA_TRY_CONCAT(a, b) FERUNA_TRY_CONCAT_INNER(a, b)
#define FERUNA_TRY_TEMP FERUNA_TRY_CONCAT(feruna_try_result_, __LINE__)

#define FERUNA_TRY(var, ...)                                                           \
  auto FERUNA_TRY_TEMP = __VA_ARGS__;                                                  \
  if (!FERUNA_TRY_TEMP) return ::feruna::make_err(std::move(FERUNA_TRY_TEMP).error()); \
  var = std::move(FERUNA_TRY_TEMP).value()

#define FERUNA_TRY_MAP(var, expr, mapper)                                                      \
  auto FERUNA_TRY_TEMP = expr;                                                                 \
  if (!FERUNA_TRY_TEMP) return ::feruna::make_err(mapper(std::move(FERUNA_TRY_TEMP).error())); \
  var = std::move(FERUNA_TRY_TEMP).value()

// One statement, so it is safe wherever a statement is. A named result is inspected in place:
// its error is moved out only on the failure path.
#define FERUNA_RETURN_IF_ERROR(...)                                       \
  if (auto&& feruna_checked_result = __VA_ARGS__; !feruna_checked_result) \
    return ::feruna::make_err(std::move(feruna_checked_result).error());  \
  else                                                                    \
    static_cast<void>(0)

#define FERUNA_RETURN_IF_ERROR_MAP(expr, mapper)                                 \
  if (auto&& feruna_checked_result = expr; !feruna_checked_result)               \
    return ::feruna::make_err(mapper(std::move(feruna_checked_result).error())); \
  else                                                                           \
    static_cast<void>(0)
