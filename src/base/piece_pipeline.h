#pragma once
// PiecePipeline: hands pieces of bytes, in order, to work that runs on a second thread, so
// that whoever produces the pieces (a connection reading a body) goes on while the previous
// piece is worked on. Each piece is copied into one of a few reused buffers; the producer
// waits while all of them are busy, so memory stays bounded. When no thread can be started
// (the process is at its thread limit), each piece is worked on at once in push().

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace feruna {

class PiecePipeline {
 public:
  // Largest piece one buffer holds; longer pushes are split.
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  // `work` is called once per piece, in push order, never twice at once. At most `buffers`
  // pieces are held at a time.
  explicit PiecePipeline(std::function<void(std::string_view)> work, size_t buffers = 2);
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;
  // Drops the pieces not yet worked on and joins the thread.
  ~PiecePipeline();

  // Queues a copy of `bytes` (the caller may reuse them at once). Not after finish().
  void push(std::string_view bytes);
  // Waits until every pushed piece has been worked on and joins the thread; may be called
  // again.
  void finish();

 private:
  void push_piece(std::string_view piece);
  void run();
  void stop(bool drop_queued);

  std::function<void(std::string_view)> work_;
  const size_t buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> idle_;
  std::deque<std::string> queued_;
  size_t allocated_ = 0;
  bool closing_ = false;
  bool serial_ = false;
  std::thread worker_;
};

}  // namespace feruna
