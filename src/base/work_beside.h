#pragma once
// work_beside: two pieces of work at once, the side work on a second thread. When no thread
// can be started (the process is at its thread limit), both run one after the other on this
// thread: slower, with the same results, rather than failing the request.

#include <future>
#include <system_error>
#include <utility>

namespace feruna {

// Runs `side` beside `main` and returns {side's result, main's result}. The two must not
// depend on each other's order.
template <typename Side, typename Main>
auto work_beside(Side side, Main main) {
  std::future<decltype(side())> beside;
  try {
    beside = std::async(std::launch::async, side);
  } catch (const std::system_error&) {
    auto side_result = side();
    return std::pair{std::move(side_result), main()};
  }
  auto main_result = main();
  return std::pair{beside.get(), std::move(main_result)};
}

}  // namespace feruna
