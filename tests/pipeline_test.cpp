// Stages on threads of their own: items in order, one finish after the
// last, and a failure anywhere ending every thread with that failure.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "patience.hpp"
#include "pipeline.hpp"
#include "stage.hpp"

namespace quorvel::converter {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread and fails (rather than hangs) when it does not
// end in time: a stage that never ends is the fault looked for.
void ends_in_time(const std::string& what, std::function<void()> body) {
  auto done = std::async(std::launch::async, std::move(body));
  ASSERT_EQ(done.wait_for(testing::patience(10s)), std::future_status::ready) << what << " never ended";
  done.get();
}

// Three stages in a row, as reading, decoding and encoding are: each hands
// its items on to the next, the last collects them; one may fail, at its
// fifth item or in its finish.
struct chain {
  struct record {
    std::mutex mutex;
    std::vector<int> collected;
    std::vector<std::string> finished;
  };
  struct fault {
    std::optional<int> stage;
    bool in_finish = false;
    bool hits(int number, bool finishing) const { return stage == number && in_finish == finishing; }
  };

  chain(pipeline& shared, int workers, fault planted, record& seen)
      : planted_(planted),
        seen_(seen),
        last(shared, {workers, 2}, handler(2, nullptr), finisher(2, nullptr)),
        middle(shared, {workers, 2}, handler(1, &last), finisher(1, &last)),
        first(shared, {workers, 2}, handler(0, &middle), finisher(0, &middle)) {}

  std::function<void(int&)> handler(int number, stage<int>* next) {
    return [this, number, next](int& item) {
      if (planted_.hits(number, false) && item == 5) throw std::runtime_error("stage " + std::to_string(number) + " failed");
      if (next != nullptr) return next->push(item);
      const std::lock_guard lock(seen_.mutex);
      seen_.collected.push_back(item);
    };
  }
  std::function<void()> finisher(int number, stage<int>* next) {
    return [this, number, next] {
      if (planted_.hits(number, true)) throw std::runtime_error("stage " + std::to_string(number) + " failed");
      if (next != nullptr) next->close();
      const std::lock_guard lock(seen_.mutex);
      seen_.finished.push_back(std::to_string(number));
    };
  }

  fault planted_;
  record& seen_;
  // Declared consumer first, so a producer's threads end before its consumer goes.
  stage<int> last, middle, first;
};

TEST(pipeline, items_pass_in_order_and_each_stage_finishes_once_after_its_last) {
  for (const int workers : {0, 1}) {
    pipeline shared;
    chain::record seen;
    ends_in_time("the chain", [&] {
      chain stages(shared, workers, {}, seen);
      for (int i = 0; i < 1000; ++i) stages.first.push(i);
      stages.first.close();
    });
    std::vector<int> expected(1000);
    for (int i = 0; i < 1000; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(seen.collected, expected) << workers << " workers";
    EXPECT_EQ(seen.finished, (std::vector<std::string>{"2", "1", "0"})) << workers << " workers";
  }
}

TEST(pipeline, a_failure_in_any_stage_ends_the_pusher_with_it_and_finishes_nothing_after) {
  struct failure_case {
    int stage;
    bool in_finish;
  };
  for (const int workers : {0, 1}) {
    for (const failure_case c : {failure_case{0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}}) {
      const std::string row = "stage " + std::to_string(c.stage) + (c.in_finish ? " in its finish" : " at an item") +
                              ", " + std::to_string(workers) + " workers";
      pipeline shared;
      chain::record seen;
      std::string caught;
      ends_in_time(row, [&] {
        try {
          chain stages(shared, workers, {c.stage, c.in_finish}, seen);
          // Far more than the queues hold: the pusher must not wait forever
          // for a stage that has stopped.
          for (int i = 0; i < 2000; ++i) stages.first.push(i);
          stages.first.close();
        } catch (const std::runtime_error& error) {
          caught = error.what();
        }
      });
      EXPECT_EQ(caught, "stage " + std::to_string(c.stage) + " failed") << row;
      // A stage finishes only after all it was given; none after the failure
      // finishes at all (stage 2 finishes first, so it is the only one that may).
      for (const auto& finished : seen.finished) {
        EXPECT_LT(std::stoi(finished), c.stage) << row;
      }
      if (!c.in_finish) {
        EXPECT_LT(seen.collected.size(), 2000u) << row;
      }
    }
  }
}

TEST(pipeline, a_pusher_that_gives_up_stops_and_joins_every_thread_without_finishing) {
  pipeline shared;
  chain::record seen;
  ends_in_time("unwinding", [&] {
    try {
      chain stages(shared, 1, {}, seen);
      for (int i = 0; i < 100; ++i) stages.first.push(i);
      throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_TRUE(seen.finished.empty());
}

TEST(pipeline, a_producer_waits_while_its_consumer_lags) {
  pipeline shared;
  std::mutex mutex;
  std::condition_variable go;
  bool released = false;
  std::atomic<int> handled{0};
  constexpr int workers = 3;
  constexpr std::size_t capacity = 2;
  stage<int> slow(shared, {workers, capacity}, [&](int&) {
    std::unique_lock lock(mutex);
    go.wait(lock, [&] { return released; });
    ++handled;
  });
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 20; ++i) {
      slow.push(i);
      ++pushed;
    }
  });
  // Held: at most one item per worker and the queue's capacity get in.
  EXPECT_TRUE(testing::eventually("the producer to fill the stage", 5s, [&] { return pushed.load() >= 5; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pushed.load(), workers + static_cast<int>(capacity));
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  go.notify_all();
  producer.join();
  slow.close();
  EXPECT_EQ(handled.load(), 20);
}

TEST(pipeline, several_workers_handle_every_item_once) {
  pipeline shared;
  std::mutex mutex;
  std::vector<int> seen;
  std::atomic<int> finishes{0};
  {
    stage<int> pool(
        shared, {4, 1},
        [&](int& item) {
          const std::lock_guard lock(mutex);
          seen.push_back(item);
        },
        [&] { ++finishes; });
    for (int i = 0; i < 500; ++i) pool.push(i);
    pool.close();
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(finishes.load(), 1);
}

}  // namespace
}  // namespace quorvel::converter
