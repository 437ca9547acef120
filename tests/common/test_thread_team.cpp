// The plain threads the engine's runs use.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/thread_team.h"

TEST(ThreadTeam, EveryShareRunsOnceEachOnItsOwnThreadTheFirstOnTheCaller) {
  for (int n : {1, 2, 7}) {
    std::vector<int> runs(n, 0);
    std::vector<std::thread::id> ids(n);
    qelvox_main::run_on_threads(n, [&](int t) {
      // The vectors need no lock: share t writes only element t, and both were sized to n before
      // the threads started.
      ++runs[t];
      ids[t] = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, std::vector<int>(n, 1)) << n;
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    // A set drops equal ids, so a size of n means that no two shares had the same thread.
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(n));
  }
}

TEST(ThreadTeam, AFailureIsThrownOnTheCallerAfterTheOthersHaveEnded) {
  std::atomic<int> finished{0};
  EXPECT_THROW(qelvox_main::run_on_threads(4,
                                           [&](int t) {
                                             if (t == 2) throw std::bad_alloc();
                                             ++finished;
                                           }),
               std::bad_alloc);
  // Shares 0, 1 and 3 count themselves and share 2 throws before it would. The 3 is read right
  // after the throw, so a call that threw before the others had ended could show less.
  EXPECT_EQ(finished, 3);
}
