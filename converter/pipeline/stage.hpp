#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bounded_queue.hpp"
#include "pipeline.hpp"

namespace quorvel::converter {

// One step of the conversion: items pushed are handled in order by
// `workers` threads of its own behind a bounded queue or, with no worker,
// at once on the pusher's thread. After the last item, `finish` runs once
// (on the stage's thread when it has one). A failure in any stage stops
// them all; push and close then throw the first failure, so the pusher
// ends with the error that started it.
template <typename T>
class stage {
 public:
  struct shape {
    int workers = 0;            // 0: inline, on the pusher's thread
    std::size_t capacity = 1;   // items waiting beyond those being handled
  };

  stage(pipeline& shared, shape form, std::function<void(T&)> handle, std::function<void()> finish = {})
      : shared_(shared),
        handle_(std::move(handle)),
        finish_(std::move(finish)),
        queue_(form.capacity),
        workers_(form.workers) {
    if (form.workers <= 0) return;
    stop_key_ = shared_.on_failure([this] { queue_.stop(); });
    try {
      for (int i = 0; i < form.workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      end_threads();
      throw;
    }
  }
  stage(const stage&) = delete;
  stage& operator=(const stage&) = delete;
  // Unwinding (the pusher failed): the threads are stopped and joined.
  ~stage() { end_threads(); }

  void push(T item) {
    if (threads_.empty()) {
      handle_(item);
      return;
    }
    if (!queue_.push(std::move(item))) throw_failure();
  }

  // The last item has been pushed: waits until every one is handled and
  // `finish` has run.
  void close() {
    if (threads_.empty()) {
      if (!closed_ && finish_) finish_();
      closed_ = true;
      return;
    }
    queue_.close();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    shared_.forget(stop_key_);
    shared_.rethrow_if_failed();
  }

 private:
  void work() {
    try {
      while (auto item = queue_.pop()) handle_(*item);
      // Stopped (a failure, or the pusher unwinding): nothing is finished.
      if (queue_.stopped()) return;
      // The last thread out finishes.
      const std::lock_guard lock(finish_mutex_);
      if (++done_ == workers_ && finish_) finish_();
    } catch (...) {
      shared_.fail(std::current_exception());
    }
  }

  [[noreturn]] void throw_failure() {
    shared_.rethrow_if_failed();
    std::terminate();  // a queue stops only on a failure
  }

  void end_threads() {
    if (threads_.empty()) return;
    queue_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
    shared_.forget(stop_key_);
  }

  pipeline& shared_;
  std::function<void(T&)> handle_;
  std::function<void()> finish_;
  bounded_queue<T> queue_;
  const int workers_;
  std::vector<std::thread> threads_;
  int stop_key_ = -1;
  std::mutex finish_mutex_;
  int done_ = 0;
  bool closed_ = false;
};

}  // namespace quorvel::converter
