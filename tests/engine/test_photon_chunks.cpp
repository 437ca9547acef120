// The run's photons handed out in chunks: every photon number taken once
// by exactly one of many threads, each chunk split where an interval or a
// line ends, and the progress lines of all threads' photons written once
// each, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/photon_chunks.h"

namespace {

using qelvox_main::photon_chunks;
using qelvox_main::photon_range;

struct chunk_case {
  const char *what;
  int n_intervals;
  std::int64_t per_interval;
  int n_lines;
  std::int64_t per_line;
  int threads;
};

// Which interval or line, and which of its photons, each photon number
// was given as; -1 where none.
struct taken_photon {
  int continuous = -1;
  int segment = -1;
  std::int64_t index = -1;
  int times = 0;
};

TEST(PhotonChunks, EveryPhotonIsTakenOnceAndLiesInItsIntervalOrLine) {
  const chunk_case cases[] = {
      {"one line, many threads", 0, 0, 1, 2000003, 8},
      {"intervals smaller than a chunk, then lines", 999, 10, 3, 5000, 7},
      {"intervals only", 40, 20000, 0, 0, 3},
      {"fewer photons than threads", 0, 0, 2, 3, 8},
      {"nothing to do", 0, 0, 0, 100, 4},
  };
  for (const chunk_case &c : cases) {
    SCOPED_TRACE(c.what);
    photon_chunks chunks(c.n_intervals, c.per_interval, c.n_lines, c.per_line, c.threads);
    const std::int64_t total = c.n_intervals * c.per_interval + c.n_lines * c.per_line;
    ASSERT_EQ(chunks.total(), total);
    std::vector<taken_photon> taken(static_cast<std::size_t>(total));
    std::vector<std::vector<std::pair<std::int64_t, photon_range>>> seen(c.threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
      threads.emplace_back([&chunks, &seen, t] {
        std::int64_t begin = 0, end = 0;
        while (chunks.take(begin, end))
          for (; begin < end;) {
            const photon_range range = chunks.range_at(begin, end);
            ASSERT_GT(range.count, 0);
            seen[t].emplace_back(begin, range);
            begin += range.count;
          }
      });
    for (std::thread &thread : threads) thread.join();
    for (const auto &ranges : seen)
      for (const auto &[begin, range] : ranges)
        for (std::int64_t k = 0; k < range.count; ++k) {
          taken_photon &p = taken[static_cast<std::size_t>(begin + k)];
          ++p.times;
          p.continuous = range.continuous ? 1 : 0;
          p.segment = range.segment;
          p.index = range.first + k;
        }
    // The sequence: interval 1's photons, interval 2's, ..., then line 1's.
    for (std::int64_t n = 0; n < total; ++n) {
      const taken_photon &p = taken[static_cast<std::size_t>(n)];
      ASSERT_EQ(p.times, 1) << "photon " << n;
      const std::int64_t continuous_photons = c.n_intervals * c.per_interval;
      const bool continuous = n < continuous_photons;
      const std::int64_t k = continuous ? n : n - continuous_photons;
      const std::int64_t per = continuous ? c.per_interval : c.per_line;
      ASSERT_EQ(p.continuous, continuous ? 1 : 0) << "photon " << n;
      ASSERT_EQ(p.segment, k / per + 1) << "photon " << n;
      ASSERT_EQ(p.index, k % per) << "photon " << n;
    }
    // Enough chunks for every thread to take many, none trivially small.
    if (total >= 100000) EXPECT_GE(total / chunks.chunk_size(), 16 * c.threads);
  }
}

TEST(RunProgress, LinesOfAllThreadsArriveOnceEachInOrder) {
  constexpr int n_threads = 6;
  constexpr std::int64_t per_thread = 100003;
  qelvox_main::run_progress progress(true, n_threads * per_thread);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads; ++t)
    threads.emplace_back([&progress, t] {
      // Reports of uneven sizes, as chunks that end inside a line give.
      std::int64_t left = per_thread;
      for (std::int64_t step = 1 + t; left > 0; step = step * 7 % 3001 + 1) {
        const std::int64_t n = std::min(step, left);
        progress.photons_done(n);
        left -= n;
      }
    });
  for (std::thread &thread : threads) thread.join();
  std::istringstream output(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 100u);
  for (int p = 1; p <= 100; ++p) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "Simulating interactions at %3i %%", p);
    EXPECT_EQ(lines[static_cast<std::size_t>(p - 1)], expected);
  }
}

TEST(RunProgress, QuietRunsWriteNothing) {
  qelvox_main::run_progress progress(false, 1000);
  testing::internal::CaptureStdout();
  progress.photons_done(1000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
