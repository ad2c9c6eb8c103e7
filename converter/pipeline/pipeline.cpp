#include "pipeline.hpp"

#include <algorithm>

namespace quorvel::converter {

void pipeline::fail(std::exception_ptr failure) {
  // Under the lock, so that no stage forgets itself (and goes) meanwhile.
  // A stop only wakes the threads of a queue; none of them holds this lock.
  const std::lock_guard lock(mutex_);
  if (first_) return;
  first_ = failure;
  for (const auto& [key, stop] : stops_) stop();
}

bool pipeline::failed() const {
  const std::lock_guard lock(mutex_);
  return first_ != nullptr;
}

void pipeline::rethrow_if_failed() const {
  std::exception_ptr first;
  {
    const std::lock_guard lock(mutex_);
    first = first_;
  }
  if (first) std::rethrow_exception(first);
}

int pipeline::on_failure(std::function<void()> stop) {
  std::unique_lock lock(mutex_);
  const int key = next_key_++;
  if (first_) {
    lock.unlock();
    stop();
    return key;
  }
  stops_.emplace_back(key, std::move(stop));
  return key;
}

void pipeline::forget(int key) {
  const std::lock_guard lock(mutex_);
  std::erase_if(stops_, [key](const auto& entry) { return entry.first == key; });
}

}  // namespace quorvel::converter
