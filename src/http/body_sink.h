#pragma once
// BodySink: where a request body goes piece by piece as it arrives, for a row that must not
// hold a large body in memory. The row's head check provides it; its handler reads the outcome.

#include <string_view>

namespace feruna {

class BodySink {
 public:
  virtual ~BodySink() = default;

  // The next bytes of the body, in order. Never fails the read: a sink that cannot keep the
  // bytes remembers why and drops them, so that the handler still answers in its own order.
  virtual void take(std::string_view bytes) = 0;
};

}  // namespace feruna
