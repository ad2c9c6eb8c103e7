#pragma once

#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"

namespace quorvel::testing {

// For a failed expectation: how it ended and all it said on standard error,
// where a sanitizer's report lands too.
inline std::string how_it_ended(const finished_process& finished) {
  return (finished.signaled ? "ended by signal " : "exit status ") + std::to_string(finished.status) +
         "; standard error:\n" + finished.err;
}

// Ended by exiting with `status`, not by a signal.
inline ::testing::AssertionResult exited_with(const finished_process& finished, int status) {
  if (!finished.signaled && finished.status == status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected exit status " << status << ", got " << how_it_ended(finished);
}

}  // namespace quorvel::testing
