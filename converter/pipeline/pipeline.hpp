#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel::converter {

// The fate the stages of one conversion share: the first failure anywhere
// is kept, and every stage is told to stop, so that no thread waits on a
// queue that will never move again. The owner gets that failure back.
class pipeline {
 public:
  pipeline() = default;
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  // Keeps `failure` when it is the first, then stops every stage.
  void fail(std::exception_ptr failure);
  bool failed() const;
  // Throws the first failure, if there was one.
  void rethrow_if_failed() const;

  // `stop` is called once, on the first failure (at once if there was one).
  // The registration ends with the returned key's `forget`.
  int on_failure(std::function<void()> stop);
  void forget(int key);

 private:
  mutable std::mutex mutex_;
  std::exception_ptr first_;
  std::vector<std::pair<int, std::function<void()>>> stops_;
  int next_key_ = 0;
};

}  // namespace quorvel::converter
