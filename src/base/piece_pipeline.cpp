/*
 * push cuts bytes into pieces of at most 1 MiB and queues copies of them in pooled buffers; run
 * works on them in order on the worker thread and returns each buffer to the pool.
 */
#include "base/piece_pipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace feruna {

PiecePipeline::PiecePipeline(std::function<void(std::string_view)> work, size_t buffers)
    : work_(std::move(work)), buffers_(std::max<size_t>(buffers, 1)) {}

PiecePipeline::~PiecePipeline() { stop(true); }

void PiecePipeline::push(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kPieceBytes);
    push_piece(piece);
    bytes.remove_prefix(piece.size());
  }
}

void PiecePipeline::push_piece(std::string_view piece) {
  if (!serial_ && !worker_.joinable()) {
    // Started on the first piece, so that a body that never comes costs no thread.
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      serial_ = true;
    }
  }
  if (serial_) return work_(piece);
  std::string buffer;
  {
    std::unique_lock lock(mutex_);
    // Takes an idle buffer, or makes a new one while fewer than buffers_ exist; otherwise it waits
    // for run to return one.
    changed_.wait(lock, [this] { return !idle_.empty() || allocated_ < buffers_; });
    if (idle_.empty()) {
      ++allocated_;
    } else {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Copied outside the lock, while the thread works on the previous piece.
  buffer.assign(piece);
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(buffer));
  changed_.notify_all();
}

void PiecePipeline::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
    // An empty queue ends the loop only once closing_ is set, so finish returns only after every
    // queued piece is done.
    if (queued_.empty()) return;
    std::string buffer = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    work_(buffer);
    lock.lock();
    idle_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

void PiecePipeline::finish() { stop(false); }

void PiecePipeline::stop(bool drop_queued) {
  // Either no thread was started or it was already joined, so a second finish does nothing.
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (drop_queued) queued_.clear();
    closing_ = true;
    changed_.notify_all();
  }
  worker_.join();
}

}  // namespace feruna
